// window.alert and window.confirm go through the dialog extension, and so through the
// permission tables, like any other dialog. alert shows a native message and returns at once,
// without waiting for it to close; confirm returns a promise of the answer. window.prompt stays
// as it is.
(() => {
  const invoke = (cmd, args) => window.__native__.invoke(cmd, args);

  window.alert = function alert(message = "") {
    invoke("plugin:dialog|message", { message: String(message) }).catch((error) => {
      console.error(error);
    });
  };

  window.confirm = async function confirm(message = "") {
    return invoke("plugin:dialog|confirm", { message: String(message) });
  };
})();
