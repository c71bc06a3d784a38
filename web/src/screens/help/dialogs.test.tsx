// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setPageLanguage } from '../../foundation/i18n';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import { RollbackDialog } from './RollbackDialog';

const profile = { email: 'claire@example.fr', technicalId: 'TOL-1' };
let host: TestHost;
let events: string[];

beforeEach(() => {
  setPageLanguage('fr');
  events = [];
  host = installTestHost(
    {
      'opener:open_url': ({ url }) => {
        events.push(`mail ${String(url).slice(0, 7)}`);
        return null;
      },
    },
    { app_info: () => ({ version: '8.0.1', build: 'b', os: 'Linux', webview: null, dataDir: '/d', logDir: null, userAgent: 'ua' }) },
  );
});
afterEach(() => {
  cleanup();
  removeTestHost();
});

async function confirmWith(answer: string) {
  render(<RollbackDialog profile={profile} onToast={(t) => events.push(`toast ${t}`)} onCancel={() => events.push('cancel')} onConfirm={() => events.push('confirm')} />);
  await act(async () => {}); // the installation record
  fireEvent.change(screen.getByLabelText("Qu'est-ce qui n'a pas été ? (facultatif)"), { target: { value: answer } });
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: "Revenir à l'ancienne version" }));
  });
}

describe('rollback dialog', () => {
  it('confirms without a mail when the answer is blank', async () => {
    await confirmWith('  \n ');
    expect(events).toEqual(['confirm']);
  });

  it('opens the mail with the trimmed answer and the installation report before it confirms', async () => {
    await confirmWith('  Trop lent.  ');
    expect(events).toEqual(['mail mailto:', 'confirm']);
    const url = String(host.calls.find((c) => c.name === 'opener:open_url')!.args.url);
    const body = decodeURIComponent(url.slice(url.indexOf('&body=') + 6));
    expect(decodeURIComponent(url.slice(url.indexOf('subject=') + 8, url.indexOf('&body=')))).toBe("Tolvix Desktop : retour à l'ancienne version");
    expect(body.startsWith('Trop lent.\n\n---\nInformations sur mon installation :\nTolvix Desktop 8.0.1 (b)\n')).toBe(true);
    expect(body.endsWith('\n')).toBe(true);
  });

  it('Escape cancels', () => {
    render(<RollbackDialog profile={profile} onToast={() => {}} onCancel={() => events.push('cancel')} onConfirm={() => events.push('confirm')} />);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(events).toEqual(['cancel']);
  });
});
