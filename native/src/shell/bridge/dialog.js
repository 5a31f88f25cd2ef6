// The dialog service of window.HostBridge (after core.js): the native open and save
// dialogs (a path, or null when cancelled) and the message boxes.
// Filters are lists of { name, extensions }, extensions without dots.
(function () {
  'use strict';
  const bridge = window.HostBridge;
  if (!bridge || !bridge.invoke || bridge.dialog) return;

  const text = (value) => (value == null ? null : String(value));

  // The second argument of the message boxes is an options object or, for
  // short calls, the title alone.
  function box(cmd) {
    return (message, options) => {
      const o = typeof options === 'string' ? { title: options } : options || {};
      return bridge.invoke(cmd, { message: String(message), title: text(o.title), kind: text(o.kind) });
    };
  }

  bridge.dialog = {
    open: (options) => {
      const o = options || {};
      return bridge.invoke('dialog.open', {
        title: text(o.title),
        filters: o.filters || [],
        multiple: false,
        directory: false,
      });
    },
    save: (options) => {
      const o = options || {};
      return bridge.invoke('dialog.save', {
        title: text(o.title),
        defaultPath: text(o.defaultPath),
        filters: o.filters || [],
      });
    },
    message: box('dialog.message'),
    ask: box('dialog.ask'),
    confirm: box('dialog.confirm'),
  };
})();
