// The opener service of window.HostBridge (after core.js): a web link in the
// system's default handler, a file shown in its folder. Both answer null; a URL
// outside the opener's scope is rejected with the shell's text.
(function () {
  'use strict';
  const bridge = window.HostBridge;
  if (!bridge || !bridge.invoke || bridge.opener) return;
  bridge.opener = {
    openUrl: (url, openWith) =>
      bridge.invoke('opener.open_url', { url: String(url), with: openWith == null ? null : String(openWith) }),
    revealItemInDir: (path) => bridge.invoke('opener.reveal_item_in_dir', { path: String(path) }),
  };
})();
