// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setPageLanguage } from '../foundation/i18n';
import { docInfo } from './docInfo.fixture';
import { StatusBar } from './StatusBar';

afterEach(() => {
  cleanup();
  setPageLanguage('fr');
});

const lists = [
  { kind: 'blacklist' as const, count: 240, syncedAt: null, error: null },
  { kind: 'bouncelist' as const, count: 60, syncedAt: null, error: null },
];

describe('the status bar', () => {
  it.each([
    ['fr', /^STOP : 240 · NPAI : 60$/],
    ['en', /^STOP: 240 · Bounced: 60$/],
  ] as const)('writes the blocklists in the page language (%s)', (language, text) => {
    setPageLanguage(language);
    render(
      <StatusBar
        info={docInfo()}
        busy={null}
        blocklists={lists}
        credit={{ alerts: [], credits: null, end: null, expired: false }}
        companyName={null}
        userKnown={false}
        userError={null}
        accountBuilt
        onBlocklists={() => {}}
        onCredit={() => {}}
      />,
    );
    const button = screen.getByRole('button', { name: /STOP/ });
    expect(button.textContent?.replace(/[\u202f\u00a0]/g, ' ')).toMatch(text);
    if (language === 'en') expect(button.title).not.toContain(' : ');
  });
});
