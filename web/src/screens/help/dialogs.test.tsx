// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setPageLanguage } from '../../foundation/i18n';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import { RollbackDialog } from './RollbackDialog';
import { SupportDialog } from './SupportDialog';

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

describe('support dialog', () => {
  const toasts: [string, boolean | undefined][] = [];
  let closed: number;
  beforeEach(() => {
    toasts.length = 0;
    closed = 0;
  });
  async function open() {
    render(<SupportDialog session={{ profile }} onToast={(t, long) => toasts.push([t, long])} onClose={() => (closed += 1)} />);
    await act(async () => {}); // the installation record
  }
  async function press(title: string) {
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${title}`) }));
    });
  }
  const opened = () => host.calls.filter((c) => c.name === 'opener:open_url').map((c) => String(c.args.url));

  it.each([
    ['Consulter la FAQ', 'aide.dravem.com : guides Tolvix et questions fréquentes', 'https://aide.dravem.com/fr/'],
    ['Nous appeler', '01 84 88 42 42', 'tel:+33184884242'],
    ['Page du support', 'support.dravem.com : assistance, prise en main à distance', 'https://support.dravem.com/tolvix'],
  ])('%s shows %s and opens %s', async (title, line, url) => {
    await open();
    expect(screen.getByRole('button', { name: new RegExp(`^${title}`) }).textContent).toContain(line);
    await press(title);
    expect(opened()).toEqual([url]);
    expect(toasts).toEqual([]);
  });

  it('writes to support with the version and the system attached', async () => {
    await open();
    expect(screen.getByRole('button', { name: /^Nous écrire/ }).textContent).toContain('support@dravem.com (votre version et votre système sont joints)');
    await press('Nous écrire');
    const [url] = opened();
    expect(url.startsWith('mailto:support@dravem.com?')).toBe(true);
    expect(decodeURIComponent(url.slice(url.indexOf('&body=') + 6))).toContain('Tolvix Desktop 8.0.1 (b)\n');
  });

  it('turns a refused open into a long toast and stays open', async () => {
    host.on('opener:open_url', () => {
      throw 'Aucun programme pour ouvrir cette adresse.';
    });
    await open();
    await press('Page du support');
    expect(toasts).toEqual([['Aucun programme pour ouvrir cette adresse.', true]]);
    expect(closed).toBe(0);
  });

  it('closes with Escape, the header cross and the footer button', async () => {
    await open();
    fireEvent.keyDown(window, { key: 'Escape' });
    const [cross, footer] = screen.getAllByRole('button', { name: 'Fermer' });
    fireEvent.click(cross);
    fireEvent.click(footer);
    expect(closed).toBe(3);
    expect(document.activeElement).toBe(footer);
  });
});
