(function (transport) {
  'use strict';
  if (window.__TOLVIX_HOST__) return;

  function asText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function invoke(cmd, args) {
    var body = args === undefined || args === null ? {} : args;
    return Promise.resolve()
      .then(function () { return transport(String(cmd), body); })
      .then(
        function (reply) {
          if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
          throw reply && typeof reply.error === 'string' ? reply.error : 'Invalid reply from the host';
        },
        function (e) { throw asText(e); });
  }

  // Handlers live in the page; the host only learns which events are listened to (the close request
  // is forwarded only then).
  var handlers = new Map();
  function listen(event, handler) {
    var key = {};
    var name = String(event);
    if (!handlers.has(name)) handlers.set(name, new Map());
    handlers.get(name).set(key, handler);
    var id = invoke('event:listen', { event: name }).catch(function () { return null; });
    var done = false;
    return function unlisten() {
      if (done) return;
      done = true;
      var set = handlers.get(name);
      if (set) set.delete(key);
      id.then(function (n) { if (n !== null) invoke('event:unlisten', { id: n }).catch(function () {}); });
    };
  }

  Object.defineProperty(window, '__TOLVIX_EMIT__', {
    value: function (event, payload) {
      var set = handlers.get(event);
      if (!set) return 0;
      set.forEach(function (h) {
        try { h(payload); } catch (e) { setTimeout(function () { throw e; }); }
      });
      return set.size;
    },
  });

  Object.defineProperty(window, '__TOLVIX_HOST__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
  });

  // Outside links: a main-button click on a link that targets "_blank", or is clicked with Ctrl or Shift,
  // with neither Alt nor Meta, not handled by the page, and whose address is http, https, mailto or tel,
  // opens with the system instead of in the view. Listening on the window in the bubbling phase lets the
  // page's own handlers run first.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, document.baseURI); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke('opener:open_url', { url: url.href }).catch(function () {});
  });
})
