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
});
