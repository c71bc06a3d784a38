// Prints how long a trivial command takes from the page through the test host and back:
// the median of 100 calls of invoke('launch_take') in the browser, after a few warm-up calls.
//   node e2e/roundtrip.mjs        (from web/, with TOLVIX_TESTHOST or the default build/bin path)
import { start } from './harness.mjs';

const app = await start();
try {
  const times = await app.page.evaluate(async () => {
    const { invoke } = window.__TOLVIX_HOST__;
    for (let i = 0; i < 10; i++) await invoke('launch_take');
    const out = [];
    for (let i = 0; i < 100; i++) {
      const t0 = performance.now();
      await invoke('launch_take');
      out.push(performance.now() - t0);
    }
    return out;
  });
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(2);
  const median = ((times[49] + times[50]) / 2).toFixed(2);
  console.log(`launch_take round trip from the page, 100 calls: median ${median} ms, min ${at(0)} ms, p90 ${at(0.9)} ms, max ${at(1)} ms`);
} finally {
  await app.stop();
}
