// The program's page API, injected by the desktop layer. `listen` resolves to a function that
// removes the listener; handlers receive the event's payload.
const { invoke, listen, createWindow } = window.__QUAV__;

let URL = "";
let port = 26104;
let moduleKey = "";
let loginListener = null;

async function getConfig() {
  port = await invoke("get_server_port");
  moduleKey = await invoke("get_module_key");
  const host = await invoke("get_url");
  URL = (host.charAt(0) === "1" ? "http://" : "https://") + host;
}

async function checkRemoteServer() {
  const maxPeriod = 3;
  let period = 0;
  const periodBox = document.getElementById("period_box");
  const msgInterval = setInterval(() => {
    periodBox.textContent = ".".repeat(period);
    period += 1;
    if (period > maxPeriod) {
      period = 0;
    }
  }, 1000);

  try {
    const result = await invoke("check_remote_server");
    if (result === "success") {
      clearInterval(msgInterval);
      document.getElementById("check_server_msg").style.visibility = "hidden";
      document.getElementById("btnLogin").disabled = false;
    }
  } catch {
    console.error("error");
  }
}

function openLogin() {
  const url = URL + "/api/module.do?port=" + port + "&mkey=" + moduleKey;
  const loginWindow = createWindow("quav-login", { url, title: "QUAV Login" });
  loginWindow.once("created", () => listenLogin(loginWindow));
  loginWindow.once("destroyed", () => {
    if (typeof loginListener === "function") {
      loginListener();
    }
  });
}

async function listenLogin(loginWindow) {
  loginListener = await listen("rs2js", (payload) => {
    if (payload === "login-success") {
      loginSuccess();
      loginWindow.close();
      loginListener();
    } else if (payload === "key-fail") {
      alert("모듈키가 올바르지 않거나 등록되지 않은 키입니다. 다시 확인해 주세요.");
      loginWindow.close();
    }
  });
}

function loginSuccess() {
  document.getElementById("frmLogin").style.display = "none";
  document.getElementById("loggedIn").style.display = "block";
}

async function isEnabled() {
  return await invoke("plugin:autostart|is_enabled");
}

async function enable() {
  await invoke("plugin:autostart|enable");
}

async function disable() {
  await invoke("plugin:autostart|disable");
}

async function isAutoStartEnabled() {
  if ((await isEnabled()) === true) {
    document.getElementById("chkAutoStart").checked = true;
  }
}

async function onAutoStartChange(event) {
  if (event.target.checked) {
    await enable();
  } else {
    disable();
  }
}

window.addEventListener("load", () => {
  getConfig();
  document.getElementById("btnLogin").addEventListener("click", openLogin);
  document.getElementById("chkAutoStart").addEventListener("change", onAutoStartChange);
  isAutoStartEnabled();
  checkRemoteServer();
});
