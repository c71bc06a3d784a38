// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPageLanguage } from '../../foundation/i18n';
import { LegacyReportDialog } from './LegacyReportDialog';
import type { LegacyReport } from './report';

const empty: LegacyReport = {
  rows: 1,
  columns: ['Nom'],
  renamed: [],
  invalid: 0,
  duplicate: 0,
  highlighted: 0,
  unknownColors: 0,
  blacklist: 0,
  bouncelist: 0,
  alreadySent: 0,
  sendings: 0,
  message: false,
  unconvertedFields: [],
  functions: 0,
  functionsToRedo: [],
  testNumbers: 0,
  stopRuleChanged: false,
  skippedRows: 0,
  droppedFilter: null,
};

beforeEach(() => setPageLanguage('fr'));
afterEach(cleanup);

describe('LegacyReportDialog', () => {
  it('an unsaved conversion of one recipient shows the banner, two singular tiles and nothing to check', () => {
    render(<LegacyReportDialog source="Soldes.sms" savedAs={null} report={empty} onClose={() => {}} />);
    expect(screen.getByRole('dialog', { name: 'Bilan de la conversion de Soldes.sms' })).toBeTruthy();
    expect(screen.getByText('Pas encore enregistrée : enregistrez la campagne pour créer le nouveau fichier.')).toBeTruthy();
    expect(screen.getByText("L'ancien fichier n'est pas modifié.")).toBeTruthy();
    expect(screen.getByText('destinataire')).toBeTruthy();
    expect(screen.getByText('colonne')).toBeTruthy();
    expect(screen.queryByText(/historique$/)).toBeNull();
    expect(screen.queryByText('À vérifier')).toBeNull();
    expect(screen.getByText('Aucun numéro invalide, en doublon, désabonné ou NPAI.')).toBeTruthy();
  });

  it('lists what to check, the dropped field filter among it, and Escape closes', () => {
    const onClose = vi.fn();
    render(
      <LegacyReportDialog
        source="Soldes.sms"
        savedAs="Soldes.tolvix"
        report={{
          ...empty,
          rows: 3,
          sendings: 2,
          invalid: 1,
          renamed: [['Phone', 'Phone (ancienne colonne)']],
          skippedRows: 2,
          unconvertedFields: ['[*X*]'],
          functionsToRedo: ['Civilité'],
          droppedFilter: 'Ville : Lille',
          unknownColors: 1,
          stopRuleChanged: true,
        }}
        onClose={onClose}
      />,
    );
    expect(screen.getByText("Enregistrée dans « Soldes.tolvix ». L'ancien fichier n'est pas modifié.")).toBeTruthy();
    expect(screen.getByText("envois dans l'historique")).toBeTruthy();
    expect(screen.getByText('Numéros invalides')).toBeTruthy();
    expect(screen.getByText('Phone (ancienne colonne)')).toBeTruthy();
    expect(screen.getByText("2 lignes illisibles dans l'ancien fichier, non reprises.")).toBeTruthy();
    expect(screen.getByText(/Ville : Lille/)).toBeTruthy();
    expect(screen.getByText(/1 surlignage d'une couleur inconnue ignoré\./)).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('shows its sections and their lines in the report order, not in the order of the keys it arrives with', () => {
    const full: LegacyReport = {
      ...empty,
      rows: 5,
      columns: ['Nom', 'Ville'],
      sendings: 1,
      invalid: 1,
      duplicate: 2,
      blacklist: 3,
      bouncelist: 4,
      alreadySent: 5,
      highlighted: 6,
      renamed: [['Phone', 'Phone (ancienne colonne)']],
      message: true,
      functions: 1,
      testNumbers: 2,
      skippedRows: 1,
      unconvertedFields: ['[*X*]'],
      functionsToRedo: ['Civilité'],
      droppedFilter: 'Ville : Lille',
      stopRuleChanged: true,
      unknownColors: 1,
    };
    // The back end writes its objects with their keys sorted.
    const sorted = Object.fromEntries(Object.entries(full).sort(([a], [b]) => a.localeCompare(b))) as unknown as LegacyReport;
    const { container } = render(<LegacyReportDialog source="Soldes.sms" savedAs="Soldes.tolvix" report={sorted} onClose={() => {}} />);
    const texts = (selector: string) => [...container.querySelectorAll(selector)].map((node) => node.textContent?.trim());
    expect(texts('.legacy-tile span')).toEqual(['destinataires', 'colonnes', "envoi dans l'historique"]);
    expect(texts('h3')).toEqual(['État des numéros', 'Colonnes renommées', 'À savoir', 'À vérifier']);
    expect(texts('.legacy-states li span')).toEqual(['Numéros invalides', 'Doublons', 'Désabonnés (STOP)', 'NPAI', 'Déjà envoyés', 'Lignes surlignées']);
    expect(texts('.legacy-notes li')).toEqual([
      'Message repris : les champs [Champ] sont devenus {{Champ}}.',
      '1 fonction de personnalisation reprise (Message > Fonctions).',
      '2 numéros de test repris.',
      "Les envois de l'ancienne version sont repris dans l'historique ; leurs statuts de remise ne sont pas relus.",
    ]);
    const checks = ['1 ligne illisible', 'Champs spéciaux', 'Fonctions dont', "Le filtre d'envoi", "L'ancienne campagne", '1 surlignage'];
    expect(texts('.legacy-checks li').map((line) => checks.findIndex((start) => line?.startsWith(start)))).toEqual([0, 1, 2, 3, 4, 5]);
  });
});
