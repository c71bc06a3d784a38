// What the real-sending browser tests share: a campaign of n recipients with a merge field, the send step
// opened on it, and the fakes' control (the count of "/send" and "/cost" calls, the release of a held reply).
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ribbon } from './account.mjs';

export async function control(fakes, path, method = 'GET') {
  const reply = await fetch(fakes.control + path, { method });
  assert.equal(reply.status, 200);
  return reply.json();
}

// `prepare(call)`: more of the campaign's set-up, after its rows and message.
export function campaignOf(suite, count, prepare) {
  return suite.campaign(async (call) => {
    const info = await call('doc_info');
    const first = info.columns.find((c) => c.label === 'Prénom');
    const lines = ['Téléphone;Prénom'];
    for (let i = 0; i < count; i++) lines.push(`06${String(20000000 + i).padStart(8, '0')};Ana${i}`);
    const path = join(suite.work, `liste-${suite.made}.csv`);
    writeFileSync(path, lines.join('\r\n') + '\r\n');
    await call('import_commit', {
      source: { kind: 'csv', path, delimiter: ';', encoding: 'utf-8', header: true },
      mapping: [{ kind: 'phone' }, { kind: 'column', id: first.id }],
    });
    await call('message_set', { message: { text: 'Bonjour {{Prénom}}, votre commande est prête.', strategy: 'notification' } });
    if (prepare) await prepare(call);
  });
}

export async function openSendStep(suite, t, count, { prepare, ...options } = {}) {
  const app = await suite.startApp(t, { files: [await campaignOf(suite, count, prepare)], ...options });
  await ribbon(app.page).waitFor();
  await app.page.locator('.recipients-page').waitFor();
  await app.page.locator('.step-item', { hasText: /^Filtres & envoi/ }).click();
  await app.page.locator('.send-page:not(.send-loading)').waitFor();
  return { app, page: app.page };
}

export const dialog = (page, name) => page.getByRole('dialog', { name }).or(page.getByRole('alertdialog', { name }));
export const toast = (page, text) => page.locator('.toast', { hasText: text });
// French groups digits with a narrow no-break space.
export const n = (digits) => digits.replace(/ /g, '\\s');
// The estimate the step asks by itself once its figures settle.
export const estimated = (page) => page.locator('[data-show="cost"] .cost-figures');
// The check list before a sending: a campaign never tested has its warning, which the user passes.
export async function passChecklist(page) {
  const checks = dialog(page, 'Vérifications avant envoi');
  await checks.waitFor();
  await checks.getByRole('button', { name: 'Continuer quand même' }).click();
  await checks.waitFor({ state: 'detached' });
}
