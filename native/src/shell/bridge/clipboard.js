// The clipboard service of window.HostBridge (after core.js): readText answers the
// clipboard's text, or is rejected with an error text when it holds none.
(function () {
  'use strict';
  const bridge = window.HostBridge;
  if (!bridge || !bridge.invoke || bridge.clipboard) return;
  bridge.clipboard = {
    readText: () => bridge.invoke('clipboard.read_text', {}),
  };
})();
