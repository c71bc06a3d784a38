// Adding numbers of the campaign to an account blocklist, or removing them from it: the question (a typed
// count for a massive removal), the call under the busy text, then the outcome and the copy a removal left.
import { errorText, insideApp } from '../../foundation/bridge';
import { displayNumbers, listsApi } from '../../foundation/bridge/operations';
import type { ListStatus, Target } from '../../foundation/bridge/records';
import { askChoice, confirmDanger, confirmWithCount } from '../../foundation/dialogs';
import { revealInFolder } from '../../foundation/files';
import { tr, trContext, trCount } from '../../foundation/i18n';
import type { BlocklistKind } from '../../foundation/labels';
import type { ShellApi } from '../../shell/registry';

export async function changeBlocklist(shell: ShellApi, kind: BlocklistKind, add: boolean, target: Target): Promise<void> {
  try {
    const numbers = await listsApi.rowsNumbers(target);
    if (!Array.isArray(numbers) || numbers.length === 0) return shell.onToast(tr('Aucun numéro valide dans la sélection.'));
    const count = numbers.length;
    const sample = async () => (await displayNumbers(numbers.slice(0, 3))).join(', ') + (count > 3 ? '…' : '');
    const list =
      kind === 'blacklist' ? trContext('liste', 'liste des désabonnés (STOP)') : trContext('liste', 'liste des numéros invalides (NPAI)');
    const status = shell.blocklists?.find((s) => s.kind === kind);
    const massive = !add && (count > 10 || (status !== undefined && count >= status.count));
    let confirmed: boolean;
    if (add) {
      confirmed = await confirmDanger(
        tr('Ajouter à la {list} ?', { list }),
        trCount(
          count,
          '{n} numéro ({sample}) sera ajouté à la {list} de votre compte : plus aucun SMS ne lui sera envoyé, depuis toutes vos campagnes.',
          '{n} numéros ({sample}) seront ajoutés à la {list} de votre compte : plus aucun SMS ne leur sera envoyé, depuis toutes vos campagnes.',
          { sample: await sample(), list },
        ),
        tr('Ajouter'),
      );
    } else if (massive) {
      confirmed = await confirmWithCount({
        title: tr('Retrait massif'),
        text: tr(
          'Vous allez retirer {n} entrées. Ce retrait est définitif : une entrée réajoutée revient en « Ajout manuel », sans sa date ni son origine.',
          { n: count },
        ),
        note: tr('Une copie de ces entrées est enregistrée sur cet ordinateur avant le retrait.'),
        label: tr("Pour confirmer, tapez le nombre d'entrées : {n}", { n: count }),
        action: tr('Retirer définitivement'),
        count,
      });
    } else {
      const why =
        kind === 'blacklist'
          ? tr('Un numéro désabonné a demandé à ne plus rien recevoir (STOP) : lui écrire de nouveau engage votre responsabilité.')
          : tr('Un numéro NPAI n\'existe pas ou plus : un nouvel envoi coûtera des crédits pour rien.');
      confirmed = await confirmDanger(
        tr('Retirer de la {list} ?', { list }),
        `${trCount(
          count,
          '{n} numéro ({sample}) sera retiré de la {list} de votre compte.',
          '{n} numéros ({sample}) seront retirés de la {list} de votre compte.',
          { sample: await sample(), list },
        )} ${why}`,
        tr('Retirer'),
      );
    }
    if (!confirmed) return;
    const done = await shell.runBusy(add ? tr('Ajout à la liste…') : tr('Retrait de la liste…'), async () =>
      add
        ? ((await listsApi.add(shell.listsKey, kind, { entries: numbers })) as { status: ListStatus[]; count: number })
        : ((await listsApi.remove(shell.listsKey, kind, numbers, massive ? count : undefined)) as {
            status: ListStatus[];
            count: number;
            backup: string | null;
          }),
    );
    if (!done) return;
    const result = done.value as { status?: ListStatus[]; count?: number; backup?: string | null };
    if (Array.isArray(result.status)) shell.onBlocklistStatus(result.status);
    shell.onBlocklistsChanged();
    const n = result.count ?? 0;
    const outcome = add
      ? trCount(n, '{n} numéro ajouté à la {list}.', '{n} numéros ajoutés à la {list}.', { list })
      : trCount(n, '{n} numéro retiré de la {list}.', '{n} numéros retirés de la {list}.', { list });
    if (result.backup) {
      const backup = result.backup;
      const answer = await askChoice({
        title: tr('Retrait massif'),
        text: `${outcome}\n\n${tr('Copie des entrées retirées : {path}', { path: backup })}`,
        buttons: [
          ...(insideApp() ? [{ id: 'show', label: tr('Afficher la copie') }] : []),
          { id: 'close', label: tr('Fermer'), primary: true },
        ],
        focus: 'close',
      });
      if (answer === 'show') revealInFolder(backup).catch((e: unknown) => shell.onToast(errorText(e), true));
    } else shell.onToast(outcome);
  } catch (e) {
    shell.reportError(e);
  }
}
