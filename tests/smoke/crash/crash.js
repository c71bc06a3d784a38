// A page for the test that kills the page's process: on its first load it edits a new campaign and leaves it
// unsaved, listening to the close button as the application's page does; loaded again with the window's
// mark, it reports what the back end still holds and leaves the close button alone, as a page that has not
// come back yet (one still signing in) does. Everything is reported through dev_log on standard error.
const host = window.__TOLVIX_HOST__;
const log = (message) => host.invoke('dev_log', { message });
const doc = (cmd, args = {}) => host.invoke('doc_call', { cmd, args });

async function firstLoad() {
  await doc('doc_new', { sender: null });
  const { ids } = await doc('row_add');
  await doc('row_update', { id: ids[0], field: { kind: 'phone' }, value: '06 12 34 56 78' });
  const info = await doc('doc_info');
  await log(`crash edited ${info.fileName} dirty=${info.dirty} rows=${info.counts.total}`);
  host.listen('close-requested', () => log('crash close-requested'));
  await log('crash ready');
}

async function loadedAgain() {
  const info = await doc('doc_info');
  const rows = await doc('view_rows', { offset: 0, limit: 10 });
  document.getElementById('root').textContent = `${info.fileName} : ${rows.map((r) => r.phone).join(', ')}`;
  // Another colour than the first load's, so that the screen shows which page it holds.
  document.body.style.background = '#dff0e3';
  await log(`crash taken-up ${info.fileName} dirty=${info.dirty} phones=${rows.map((r) => r.phone).join(',')}`);
}

const restarted = new URLSearchParams(location.search).has('restarted');
(restarted ? loadedAgain() : firstLoad()).catch((e) => log(`crash failed ${JSON.stringify(e)}`));
