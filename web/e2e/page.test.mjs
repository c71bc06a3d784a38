// The page as the test host serves it: its policy, its first rendering, and what the policy forbids.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { start } from './harness.mjs';

const APP_POLICY =
  "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; " +
  'connect-src ipc: http://ipc.localhost';

describe('page', () => {
  let app;
  before(async () => {
    app = await start();
  });
  after(() => app?.stop());

  test('loads under the application policy plus the host channel, and shows the splash', async () => {
    assert.equal(app.response.status(), 200);
    assert.equal(app.response.headers()['content-security-policy'], `${APP_POLICY} ${app.origin}`);
    const logo = app.page.getByRole('img', { name: 'Tolvix' }).first();
    await logo.waitFor({ state: 'visible' });
    // Visible is not enough: a refused or missing image still has a box.
    assert.ok(await logo.evaluate((img) => img.complete && img.naturalWidth > 0), 'the logo image must load');
    // The event poll keeps the network busy for good, so late errors (a failed asset, a rejected promise)
    // get a short while to show instead of a network-idle wait.
    await app.page.waitForLoadState('load');
    await app.page.waitForTimeout(300);
    assert.deepEqual(app.errors, []);
  });

  test('an injected inline script is blocked while the page own scripts run', async () => {
    const result = await app.page.evaluate(async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      const inline = document.createElement('script');
      inline.textContent = 'window.__inline = 1';
      document.body.appendChild(inline);
      const holder = document.createElement('div');
      holder.innerHTML = '<img src="x:" onerror="window.__inline = 2">';
      document.body.appendChild(holder);

      // The control: a same-origin script of the page, which the policy lets through.
      const own = document.querySelector('script[src]');
      const again = document.createElement('script');
      again.type = own.type;
      again.src = own.src;
      const loaded = await new Promise((resolve) => {
        again.onload = () => resolve('loaded');
        again.onerror = () => resolve('refused');
        document.head.appendChild(again);
      });
      await new Promise((r) => setTimeout(r, 200));
      return { inline: window.__inline ?? null, violations, loaded };
    });
    assert.equal(result.inline, null);
    assert.equal(result.loaded, 'loaded');
    assert.ok(result.violations.includes('script-src-elem'), `violations: ${result.violations}`);
    assert.ok(result.violations.includes('script-src-attr'), `violations: ${result.violations}`);
  });
});
