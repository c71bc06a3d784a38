import { describe, test } from 'node:test';
import { ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';

describe('stand-in tour', () => {
  const suite = signedInSuite('tolvix-tour-');
  test('message step', async (t) => {
    const path = await suite.campaign(async (call) => {
      const { ids } = await call('row_add');
      await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: '0612345678' });
      await call('row_update', { id: ids[0], field: { kind: 'column', id: (await call('doc_info')).columns[0].id }, value: 'Claire' });
    });
    const app = await suite.startApp(t, { files: [path] });
    await ribbon(app.page).waitFor();
    await app.page.locator('.recipients-page').waitFor();
    await app.page.locator('.step-item', { hasText: /^Message/ }).click();
    await app.page.locator('.message-page').waitFor();
    const ta = app.page.locator('textarea').first();
    await ta.waitFor();
    await ta.fill('Bonjour {{Nom}}, la galette des rois est prête : -10 % ce week-end !');
    await app.page.waitForTimeout(800);
    await screenshot(app.page, 'zz-tour-message');
    for (const name of (process.env.TOUR_STEPS || '').split(',').filter(Boolean)) {
      await app.page.locator('.step-item', { hasText: new RegExp('^' + name) }).click();
      await app.page.waitForTimeout(800);
      await screenshot(app.page, `zz-tour-${name.replace(/\W+/g, '_')}`);
    }
  });
});
