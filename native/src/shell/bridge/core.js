// The host bridge core: window.HostBridge.invoke / listen / app and the one
// host-to-page function, window.__tallyHostMessage.
//
// A plain script injected at document start, before the page's own script and
// before clipboard.js, dialog.js and opener.js. Every call to the host is one JSON
// text {"id":N,"cmd":NAME,"args":{...}} sent through the first transport present:
// the browser tests' window.__tallyTestTransport, WebKitGTK's "tally" script message
// handler, or WebView2's window.chrome.webview. The host answers every call and
// sends every event through window.__tallyHostMessage, with {"id":N,"ok":VALUE},
// {"id":N,"err":"TEXT"} or {"event":NAME,"payload":VALUE}, as an object or a JSON
// text. Every rejection carries a plain string, so the page can show it as it is.
(function () {
  'use strict';
  if (window.HostBridge && window.HostBridge.invoke) {
    return; // already set up in this document
  }

  let nextId = 1;
  const pending = new Map(); // call id -> { resolve, reject }
  const listeners = new Map(); // event name -> list of handlers

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function send(text) {
    const test = window.__tallyTestTransport;
    if (test && typeof test.send === 'function') {
      test.send(text);
      return;
    }
    const gtk = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tally;
    if (gtk && typeof gtk.postMessage === 'function') {
      gtk.postMessage(text);
      return;
    }
    const webview2 = window.chrome && window.chrome.webview;
    if (webview2 && typeof webview2.postMessage === 'function') {
      webview2.postMessage(text);
      return;
    }
    throw 'No host transport is available';
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let text;
      try {
        text = JSON.stringify({ id: id, cmd: String(cmd), args: args == null ? {} : args });
      } catch (error) {
        reject(errorText(error));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        send(text);
      } catch (error) {
        pending.delete(id);
        reject(errorText(error));
      }
    });
  }

  function report(error) {
    if (typeof window.reportError === 'function') {
      window.reportError(error);
    } else {
      console.error(error);
    }
  }

  function dispatchEvent(name, payload) {
    const handlers = listeners.get(name);
    if (!handlers) return;
    // A copy, so that a handler that unlistens does not skip its neighbour.
    for (const handler of handlers.slice()) {
      try {
        handler({ event: name, payload: payload });
      } catch (error) {
        report(error);
      }
    }
  }

  function hostMessage(message) {
    if (typeof message === 'string') {
      try {
        message = JSON.parse(message);
      } catch (error) {
        console.error('HostBridge: unreadable host message', error);
        return;
      }
    }
    if (message === null || typeof message !== 'object') return;
    if (typeof message.event === 'string') {
      dispatchEvent(message.event, message.payload === undefined ? null : message.payload);
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (Object.prototype.hasOwnProperty.call(message, 'err')) {
      call.reject(errorText(message.err));
    } else {
      call.resolve(message.ok === undefined ? null : message.ok);
    }
  }

  function removeHandler(name, handler) {
    const handlers = listeners.get(name);
    if (!handlers) return false;
    const at = handlers.indexOf(handler);
    if (at < 0) return false;
    handlers.splice(at, 1);
    if (handlers.length === 0) listeners.delete(name);
    return true;
  }

  // The handler is kept here from the start, so that no event sent after the
  // host took the subscription is lost while its answer is on the way.
  function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') {
      return Promise.reject('listen needs a handler function');
    }
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
    return invoke('event.listen', { event: name }).then(
      () => function unlisten() {
        if (removeHandler(name, handler)) {
          invoke('event.unlisten', { event: name }).catch(() => {});
        }
      },
      (error) => {
        removeHandler(name, handler);
        throw error;
      }
    );
  }

  Object.defineProperty(window, '__tallyHostMessage', {
    value: hostMessage,
    writable: false,
    configurable: false,
  });

  const webview2 = window.chrome && window.chrome.webview;
  if (webview2 && typeof webview2.addEventListener === 'function') {
    webview2.addEventListener('message', (e) => hostMessage(e.data));
  }

  const bridge = window.HostBridge || {};
  bridge.invoke = invoke;
  bridge.listen = listen;
  bridge.app = {
    getVersion: () => invoke('app.version', {}),
  };
  window.HostBridge = bridge;
})();
