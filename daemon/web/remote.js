// The web remote of lvs-daemon: the control API of docs/api.md from a phone's browser.
//
// The password is never stored. The key derived from it (PBKDF2, as the daemon stores it) is
// kept for this tab's session only (sessionStorage), so that a reload does not ask again;
// signing out or closing the tab forgets it. Every request goes out one at a time, signed with
// the session's next counter, so counters reach the daemon in order.
"use strict";

(() => {
  const TEXTS = {
    en: {
      title: "Lumivane Server",
      connecting: "Connecting…",
      signInTitle: "Sign in",
      signInHint: "Enter the API password you set in Lumivane Server on this computer.",
      password: "Password",
      signIn: "Sign in",
      signingIn: "Signing in…",
      signOut: "Sign out",
      wrongPassword: "Wrong password. Try again.",
      emptyPassword: "Enter the password.",
      passwordChanged: "The password was changed on the computer. Sign in again.",
      protectionOn: "Password protection was switched on. Sign in.",
      tooMany: "Too many failed attempts. Try again in {0} s.",
      status: "Status",
      battery: "Battery",
      passwordRequired: "Required, signed in",
      passwordOff: "Off: anyone on this network can control this computer",
      noBattery: "Not available",
      charging: "charging",
      onPower: "on power",
      onBattery: "on battery",
      keepAwake: "Keep awake",
      awakeOff: "Off: the computer may sleep.",
      awakeUntil: "On for {0} more, until {1}.",
      awakeForever: "On until you turn it off.",
      d30m: "30 min",
      d1h: "1 h",
      d2h: "2 h",
      d4h: "4 h",
      untilOff: "Until turned off",
      turnOff: "Turn off",
      media: "Media",
      previous: "Previous",
      play: "Play",
      pause: "Pause",
      next: "Next",
      stop: "Stop",
      volumeDown: "Volume down",
      mute: "Mute",
      volumeUp: "Volume up",
      screen: "Screen",
      lock: "Lock screen",
      power: "Power",
      when: "When",
      now: "Now",
      in1m: "In 1 minute",
      in5m: "In 5 minutes",
      in15m: "In 15 minutes",
      in30m: "In 30 minutes",
      in1h: "In 1 hour",
      sleep: "Sleep",
      hibernate: "Hibernate",
      reboot: "Restart",
      shutdown: "Shut down",
      askShutdown: "Shut down this computer?",
      askReboot: "Restart this computer?",
      askSleep: "Put this computer to sleep?",
      askHibernate: "Hibernate this computer?",
      askNow: "It happens right away.",
      askLater: "In {0}, at {1}. You can cancel it until then.",
      keep: "Don't",
      goAhead: "Go ahead",
      cancelAction: "Cancel it",
      pendingShutdown: "Shutting down in {0}",
      pendingReboot: "Restarting in {0}",
      pendingSleep: "Going to sleep in {0}",
      pendingHibernate: "Hibernating in {0}",
      pendingLock: "Locking in {0}",
      pendingAt: "At {0}. Asked from a remote.",
      locked: "Screen locked.",
      keySent: "{0}: sent.",
      awakeSet: "Kept awake until {0}.",
      awakeForeverSet: "Kept awake until you turn it off.",
      awakeStopped: "Keep-awake is off.",
      doneNow: "{0}: done.",
      scheduled: "{0} at {1}. You can cancel it.",
      cancelled: "Cancelled.",
      nothingPending: "Nothing was pending any more.",
      unreachable: "The computer does not answer. Is Lumivane Server running there? Trying again…",
      backOnline: "Connected again.",
      hostRefused: "This address is refused. Open the page with the computer's name (.local) or IP address.",
      originRefused: "The computer refused the request as coming from another site.",
      noSession: "Nobody is logged in at the computer, so this cannot be done.",
      cannot: "The computer cannot do this: {0}",
      failed: "It did not work: {0}",
      busy: "The computer is busy. Try again in a moment.",
      unavailable: "A service the computer needs is not available: {0}",
      refused: "The request was refused: {0}",
      notSecure: "Open this page over https to sign in.",
      certHint:
        "The connection uses the computer's own certificate. Compare its SHA-256 fingerprint with the one Lumivane Server shows on the computer.",
      days: "{0} d {1}",
    },
    de: {
      title: "Lumivane Server",
      connecting: "Verbindung wird hergestellt …",
      signInTitle: "Anmelden",
      signInHint: "Geben Sie das API-Passwort ein, das Sie in Lumivane Server auf diesem Computer festgelegt haben.",
      password: "Passwort",
      signIn: "Anmelden",
      signingIn: "Anmeldung läuft …",
      signOut: "Abmelden",
      wrongPassword: "Falsches Passwort. Bitte erneut versuchen.",
      emptyPassword: "Geben Sie das Passwort ein.",
      passwordChanged: "Das Passwort wurde auf dem Computer geändert. Melden Sie sich erneut an.",
      protectionOn: "Der Passwortschutz wurde eingeschaltet. Melden Sie sich an.",
      tooMany: "Zu viele Fehlversuche. Erneut versuchen in {0} s.",
      status: "Status",
      battery: "Akku",
      passwordRequired: "Erforderlich, angemeldet",
      passwordOff: "Aus: Jeder in diesem Netzwerk kann diesen Computer steuern",
      noBattery: "Nicht verfügbar",
      charging: "wird geladen",
      onPower: "am Netz",
      onBattery: "im Akkubetrieb",
      keepAwake: "Wach halten",
      awakeOff: "Aus: Der Computer darf in den Ruhezustand gehen.",
      awakeUntil: "An, noch {0}, bis {1}.",
      awakeForever: "An, bis Sie es ausschalten.",
      d30m: "30 Min.",
      d1h: "1 Std.",
      d2h: "2 Std.",
      d4h: "4 Std.",
      untilOff: "Bis zum Ausschalten",
      turnOff: "Ausschalten",
      media: "Medien",
      previous: "Zurück",
      play: "Wiedergabe",
      pause: "Pause",
      next: "Weiter",
      stop: "Stopp",
      volumeDown: "Leiser",
      mute: "Stumm",
      volumeUp: "Lauter",
      screen: "Bildschirm",
      lock: "Bildschirm sperren",
      power: "Energie",
      when: "Wann",
      now: "Sofort",
      in1m: "In 1 Minute",
      in5m: "In 5 Minuten",
      in15m: "In 15 Minuten",
      in30m: "In 30 Minuten",
      in1h: "In 1 Stunde",
      sleep: "Bereitschaft",
      hibernate: "Ruhezustand",
      reboot: "Neu starten",
      shutdown: "Herunterfahren",
      askShutdown: "Diesen Computer herunterfahren?",
      askReboot: "Diesen Computer neu starten?",
      askSleep: "Diesen Computer in Bereitschaft versetzen?",
      askHibernate: "Diesen Computer in den Ruhezustand versetzen?",
      askNow: "Das geschieht sofort.",
      askLater: "In {0}, um {1}. Bis dahin können Sie es abbrechen.",
      keep: "Nicht ausführen",
      goAhead: "Ausführen",
      cancelAction: "Abbrechen",
      pendingShutdown: "Herunterfahren in {0}",
      pendingReboot: "Neustart in {0}",
      pendingSleep: "Bereitschaft in {0}",
      pendingHibernate: "Ruhezustand in {0}",
      pendingLock: "Sperren in {0}",
      pendingAt: "Um {0}. Von einer Fernbedienung angefordert.",
      locked: "Bildschirm gesperrt.",
      keySent: "{0}: gesendet.",
      awakeSet: "Wach gehalten bis {0}.",
      awakeForeverSet: "Wach gehalten, bis Sie es ausschalten.",
      awakeStopped: "Wachhalten ist aus.",
      doneNow: "{0}: ausgeführt.",
      scheduled: "{0} um {1}. Sie können es abbrechen.",
      cancelled: "Abgebrochen.",
      nothingPending: "Es war nichts mehr geplant.",
      unreachable: "Der Computer antwortet nicht. Läuft Lumivane Server dort? Neuer Versuch …",
      backOnline: "Wieder verbunden.",
      hostRefused: "Diese Adresse wird abgelehnt. Öffnen Sie die Seite mit dem Namen (.local) oder der IP-Adresse des Computers.",
      originRefused: "Der Computer hat die Anfrage abgelehnt, weil sie von einer anderen Website kam.",
      noSession: "Am Computer ist niemand angemeldet, daher geht das nicht.",
      cannot: "Der Computer kann das nicht: {0}",
      failed: "Das hat nicht geklappt: {0}",
      busy: "Der Computer ist beschäftigt. Versuchen Sie es gleich noch einmal.",
      unavailable: "Ein Dienst, den der Computer braucht, ist nicht verfügbar: {0}",
      refused: "Die Anfrage wurde abgelehnt: {0}",
      notSecure: "Öffnen Sie diese Seite über https, um sich anzumelden.",
      certHint:
        "Die Verbindung nutzt das eigene Zertifikat des Computers. Vergleichen Sie seinen SHA-256-Fingerabdruck mit dem, den Lumivane Server auf dem Computer anzeigt.",
      days: "{0} T {1}",
    },
  };

  // The first of the browser's languages that the page speaks; English otherwise.
  const locale =
    (navigator.languages || [navigator.language || "en"]).find((tag) => /^(en|de)\b/i.test(tag)) || "en";
  const texts = TEXTS[locale.slice(0, 2).toLowerCase()];
  const t = (key, ...values) => texts[key].replace(/\{(\d)\}/g, (_, index) => values[Number(index)]);

  const $ = (id) => document.getElementById(id);
  const utf8 = new TextEncoder();
  const hex = (bytes) => [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, "0")).join("");
  const base64 = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes)));
  const unbase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

  const POLL_MS = 5000;
  const POLL_OFFLINE_MAX_MS = 30000;
  const KEY_STORE = "lvs-remote-key";

  const state = {
    protectedApi: false,
    key: null, // CryptoKey for HMAC-SHA256
    salt: null,
    session: null,
    counter: 0,
    queue: Promise.resolve(),
    clockOffset: 0, // the computer's clock minus this device's, from the Date field
    info: null,
    pending: null,
    offline: false,
    pollTimer: 0,
    pollDelay: POLL_MS,
    blockedUntil: 0,
    deadlinesSeen: new Set(),
    ready: false,
  };

  // An answer of the API other than 2xx, or no answer at all (status 0).
  class ApiError extends Error {
    constructor(status, error, retryAfter) {
      super(error || String(status));
      this.status = status;
      this.error = error || "";
      this.retryAfter = retryAfter;
    }
  }
  // The key no longer opens anything: the user has to sign in (again).
  class SignInNeeded extends Error {}

  // ---- Transport and the proof scheme

  async function send(method, target, body, authorization) {
    const headers = {};
    if (method !== "GET") headers["Content-Type"] = "application/json";
    if (authorization) headers.Authorization = authorization;
    let response;
    try {
      response = await fetch(target, {
        method,
        headers,
        body: method === "GET" ? undefined : body,
        cache: "no-store",
        credentials: "omit",
        redirect: "error",
      });
    } catch {
      throw new ApiError(0, "");
    }
    noteServerClock(response.headers.get("Date"));
    const text = await response.text();
    let data = null;
    try {
      data = text ? JSON.parse(text) : null;
    } catch {
      data = null;
    }
    if (!response.ok) {
      const retry = Number(response.headers.get("Retry-After"));
      throw new ApiError(response.status, data && data.error, Number.isFinite(retry) && retry > 0 ? retry : 0);
    }
    return data;
  }

  // The Date field has whole seconds: the computer's clock is up to a second past it. Small
  // changes are ignored so that a countdown does not jitter.
  function noteServerClock(date) {
    const server = Date.parse(date || "");
    if (Number.isNaN(server)) return;
    const offset = server + 500 - Date.now();
    if (Math.abs(offset - state.clockOffset) > 1500) state.clockOffset = offset;
  }
  const serverNow = () => Date.now() + state.clockOffset;

  async function deriveKeyBits(password, saltBase64, iterations) {
    const material = await crypto.subtle.importKey("raw", utf8.encode(password), "PBKDF2", false, ["deriveBits"]);
    return crypto.subtle.deriveBits(
      { name: "PBKDF2", hash: "SHA-256", salt: unbase64(saltBase64), iterations },
      material,
      256,
    );
  }
  const hmacKey = (bits) => crypto.subtle.importKey("raw", bits, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);

  async function proof(key, method, target, body, credential) {
    const digest = hex(await crypto.subtle.digest("SHA-256", utf8.encode(body)));
    const canonical = ["LVS-HMAC-SHA256", method, target, digest, credential].join("\n");
    return base64(await crypto.subtle.sign("HMAC", key, utf8.encode(canonical)));
  }

  // A session for `key`, proven against the nonce of a challenge just read.
  async function startSession(key, nonce) {
    const signed = await proof(key, "POST", "/api/v1/auth/session", "", `nonce ${nonce}`);
    const authorization = `LVS-HMAC-SHA256 nonce="${nonce}", proof="${signed}"`;
    return (await send("POST", "/api/v1/auth/session", "", authorization)).sessionId;
  }

  async function openSession(key) {
    const challenge = await send("GET", "/api/v1/auth/challenge", "");
    if (!challenge.protectionActive) return null;
    if (challenge.salt !== state.salt) throw new SignInNeeded(t("passwordChanged"));
    return startSession(key, challenge.nonce);
  }

  // One request of the control API, after the ones before it; signed while protection is on.
  function call(method, target, record) {
    const body = record === undefined ? "" : JSON.stringify(record);
    const run = () => callNow(method, target, body, true);
    const result = state.queue.then(run, run);
    state.queue = result.catch(() => undefined);
    return result;
  }

  async function callNow(method, target, body, mayRetry) {
    if (!state.protectedApi) {
      try {
        return await send(method, target, body, null);
      } catch (error) {
        if (error.status === 401) throw new SignInNeeded(t("protectionOn"));
        throw error;
      }
    }
    if (!state.session) {
      state.session = await openSession(state.key);
      state.counter = 0;
      if (!state.session) {
        state.protectedApi = false;
        return callNow(method, target, body, mayRetry);
      }
    }
    state.counter += 1;
    const credential = `session ${state.session} ${state.counter}`;
    const signed = await proof(state.key, method, target, body, credential);
    const authorization = `LVS-HMAC-SHA256 session="${state.session}", counter="${state.counter}", proof="${signed}"`;
    try {
      return await send(method, target, body, authorization);
    } catch (error) {
      if (error.status !== 401 || !mayRetry) throw error;
      if (error.error === "Authentication failed" || error.error === "Authentication required") {
        // A new password (a new salt), or protection switched off: the challenge tells.
        const challenge = await send("GET", "/api/v1/auth/challenge", "");
        if (challenge.protectionActive) throw new SignInNeeded(t("passwordChanged"));
        state.protectedApi = false;
      }
      // An ended session or a counter gone twice: a fresh session, and the request again.
      state.session = null;
      return callNow(method, target, body, false);
    }
  }

  // ---- Words for what happened

  function describe(error) {
    if (error instanceof SignInNeeded) return error.message;
    if (!(error instanceof ApiError)) return t("failed", error.message || String(error));
    switch (error.status) {
      case 0:
        return t("unreachable");
      case 403:
        return error.error === "Host not allowed" ? t("hostRefused") : t("originRefused");
      case 409:
        return error.error === "No active user session" ? t("noSession") : t("cannot", error.error);
      case 429:
        return t("tooMany", error.retryAfter || 1);
      case 500:
        return t("failed", error.error);
      case 503:
        return error.error === "Server busy; try again" ? t("busy") : t("unavailable", error.error);
      default:
        return t("refused", error.error || error.status);
    }
  }

  let noticeTimer = 0;
  function notify(text, isError) {
    const notice = $("notice");
    notice.textContent = text;
    notice.classList.toggle("error", Boolean(isError));
    notice.hidden = !text;
    clearTimeout(noticeTimer);
    if (text && !isError) noticeTimer = setTimeout(() => (notice.hidden = true), 6000);
  }

  function formatRemaining(milliseconds) {
    let seconds = Math.max(0, Math.ceil(milliseconds / 1000));
    const days = Math.floor(seconds / 86400);
    seconds -= days * 86400;
    const h = Math.floor(seconds / 3600);
    const m = Math.floor((seconds % 3600) / 60);
    const s = String(seconds % 60).padStart(2, "0");
    const clock = h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
    return days > 0 ? t("days", days, clock) : clock;
  }

  // A moment of the computer's clock, as this device's local time; the day too when it is not
  // today.
  function formatTime(serverTime) {
    const local = new Date(serverTime - state.clockOffset);
    const options = { hour: "numeric", minute: "2-digit" };
    if (local.toDateString() !== new Date().toDateString()) options.weekday = "short";
    return new Intl.DateTimeFormat(locale, options).format(local);
  }

  // ---- Views

  function show(view) {
    $("loading").hidden = view !== "loading";
    $("sign-in").hidden = view !== "sign-in";
    $("remote").hidden = view !== "remote";
    $("sign-out").hidden = !(view === "remote" && state.protectedApi);
  }

  function renderInfo() {
    const info = state.info;
    if (!info) return;
    const battery = info.battery || { available: false };
    let text = t("noBattery");
    if (battery.available) {
      const parts = [];
      if (typeof battery.percent === "number") parts.push(`${battery.percent} %`);
      if (battery.charging) parts.push(t("charging"));
      else if (battery.onAcPower === true) parts.push(t("onPower"));
      else if (battery.onAcPower === false) parts.push(t("onBattery"));
      text = parts.join(" · ") || t("noBattery");
    }
    $("battery").textContent = text;
    const protection = $("protection");
    protection.textContent = state.protectedApi ? t("passwordRequired") : t("passwordOff");
    protection.classList.toggle("warn", !state.protectedApi);
    renderCountdowns();
  }

  function renderCountdowns() {
    const now = serverNow();
    const passed = [];
    const awake = state.info && state.info.keepAwake;
    const awakeState = $("awake-state");
    if (!awake || !awake.active) {
      awakeState.textContent = t("awakeOff");
    } else if (awake.expiresAt) {
      const end = Date.parse(awake.expiresAt);
      awakeState.textContent = t("awakeUntil", formatRemaining(end - now), formatTime(end));
      if (end <= now) passed.push(awake.expiresAt);
    } else {
      awakeState.textContent = t("awakeForever");
    }
    $("awake-off").disabled = !awake || !awake.active;

    const pending = state.pending;
    $("pending").hidden = !pending;
    if (pending) {
      const due = Date.parse(pending.dueAt);
      const key = "pending" + pending.action.charAt(0).toUpperCase() + pending.action.slice(1);
      $("pending-title").textContent = t(key in texts ? key : "pendingShutdown", formatRemaining(due - now));
      $("pending-due").textContent = t("pendingAt", formatTime(due));
      if (due <= now) passed.push(pending.dueAt);
    }
    // A deadline has passed: the computer has acted on it, or is about to. One look a second
    // later tells; after that the usual polling goes on.
    const fresh = passed.filter((deadline) => !state.deadlinesSeen.has(deadline));
    if (fresh.length) {
      for (const deadline of fresh) state.deadlinesSeen.add(deadline);
      schedulePoll(1000);
    }
  }

  function markReady() {
    if (state.ready) return;
    state.ready = true;
    performance.mark("lvs-ready");
    document.body.dataset.ready = "true";
  }

  // ---- Keeping the view fresh

  async function refresh() {
    try {
      const info = await call("GET", "/api/v1/info");
      const power = await call("GET", "/api/v1/power/pending");
      state.info = info;
      state.pending = power.pending;
      if (state.offline) notify(t("backOnline"));
      state.offline = false;
      state.pollDelay = POLL_MS;
      show("remote");
      renderInfo();
      markReady();
    } catch (error) {
      handleFailure(error);
      if (error instanceof SignInNeeded) return;
      show("remote");
      if (error instanceof ApiError && error.status === 0) {
        state.offline = true;
        state.pollDelay = Math.min(state.pollDelay * 2, POLL_OFFLINE_MAX_MS);
      }
    }
    schedulePoll(state.pollDelay);
  }

  function schedulePoll(delay) {
    clearTimeout(state.pollTimer);
    state.pollTimer = 0;
    if (document.visibilityState === "visible" && !$("remote").hidden) {
      state.pollTimer = setTimeout(refresh, delay);
    }
  }

  function handleFailure(error) {
    if (error instanceof SignInNeeded) {
      forgetKey();
      showSignIn(error.message);
      return;
    }
    notify(describe(error), true);
  }

  // Runs one control and says how it went.
  async function act(button, work) {
    button.disabled = true;
    try {
      const message = await work();
      notify(message);
    } catch (error) {
      handleFailure(error);
    } finally {
      button.disabled = false;
      renderCountdowns();
    }
  }

  // ---- Signing in

  function showSignIn(message) {
    show("sign-in");
    $("sign-in-error").textContent = message || "";
    $("password").value = "";
    $("password").focus();
    performance.mark("lvs-sign-in-shown");
    document.body.dataset.signIn = "shown";
  }

  function forgetKey() {
    state.key = null;
    state.session = null;
    sessionStorage.removeItem(KEY_STORE);
  }

  let unblockTimer = 0;
  function showBlocked(seconds) {
    state.blockedUntil = Date.now() + seconds * 1000;
    const button = $("sign-in-button");
    const tick = () => {
      const left = Math.ceil((state.blockedUntil - Date.now()) / 1000);
      if (left <= 0) {
        button.disabled = false;
        $("sign-in-error").textContent = "";
        return;
      }
      button.disabled = true;
      $("sign-in-error").textContent = t("tooMany", left);
      unblockTimer = setTimeout(tick, 1000);
    };
    clearTimeout(unblockTimer);
    tick();
  }

  async function signIn(event) {
    event.preventDefault();
    const password = $("password").value;
    const error = $("sign-in-error");
    if (!password) {
      error.textContent = t("emptyPassword");
      return;
    }
    performance.mark("lvs-sign-in-start");
    const button = $("sign-in-button");
    button.disabled = true;
    button.textContent = t("signingIn");
    error.textContent = "";
    try {
      const challenge = await send("GET", "/api/v1/auth/challenge", "");
      if (!challenge.protectionActive) {
        state.protectedApi = false;
      } else {
        const bits = await deriveKeyBits(password, challenge.salt, challenge.iterations);
        const key = await hmacKey(bits);
        const session = await startSession(key, challenge.nonce);
        state.salt = challenge.salt;
        state.protectedApi = true;
        state.key = key;
        state.session = session;
        state.counter = 0;
        sessionStorage.setItem(KEY_STORE, JSON.stringify({ salt: challenge.salt, key: base64(bits) }));
      }
      $("password").value = "";
      notify("");
      await refresh();
    } catch (failure) {
      if (failure instanceof ApiError && failure.status === 429) {
        showBlocked(failure.retryAfter || 1);
      } else if (failure instanceof ApiError && failure.status === 401) {
        error.textContent = t("wrongPassword");
        if (failure.retryAfter) showBlocked(failure.retryAfter);
      } else {
        error.textContent = describe(failure);
      }
    } finally {
      button.textContent = t("signIn");
      if (Date.now() >= state.blockedUntil) button.disabled = false;
    }
  }

  // ---- Controls

  const AWAKE_LABELS = { 1800: "d30m", 3600: "d1h", 7200: "d2h", 14400: "d4h" };

  function wireControls() {
    $("sign-in").addEventListener("submit", signIn);
    $("sign-out").addEventListener("click", () => {
      forgetKey();
      clearTimeout(state.pollTimer);
      showSignIn("");
    });

    for (const button of document.querySelectorAll("[data-awake]")) {
      button.addEventListener("click", () =>
        act(button, async () => {
          const forever = button.dataset.awake === "forever";
          const info = await call("PUT", "/api/v1/keep-awake", forever ? {} : { duration: Number(button.dataset.awake) });
          state.info = { ...(state.info || {}), keepAwake: info };
          renderInfo();
          return info.expiresAt ? t("awakeSet", formatTime(Date.parse(info.expiresAt))) : t("awakeForeverSet");
        }),
      );
    }
    $("awake-off").addEventListener("click", (event) =>
      act(event.currentTarget, async () => {
        const info = await call("DELETE", "/api/v1/keep-awake");
        state.info = { ...(state.info || {}), keepAwake: info };
        renderInfo();
        return t("awakeStopped");
      }),
    );

    for (const button of document.querySelectorAll("[data-key]")) {
      button.addEventListener("click", () =>
        act(button, async () => {
          await call("POST", `/api/v1/media/${button.dataset.key}`);
          return t("keySent", button.getAttribute("aria-label"));
        }),
      );
    }
    $("lock").addEventListener("click", (event) =>
      act(event.currentTarget, async () => {
        await call("POST", "/api/v1/lock");
        return t("locked");
      }),
    );

    for (const button of document.querySelectorAll("[data-power]")) {
      button.addEventListener("click", () => confirmPower(button));
    }
    $("pending-cancel").addEventListener("click", (event) =>
      act(event.currentTarget, async () => {
        const answer = await call("DELETE", "/api/v1/power/pending");
        state.pending = null;
        return answer.cancelled ? t("cancelled") : t("nothingPending");
      }),
    );
    $("confirm-no").addEventListener("click", () => $("confirm").close("no"));
  }

  const ASK = { shutdown: "askShutdown", reboot: "askReboot", sleep: "askSleep", hibernate: "askHibernate" };

  function confirmPower(button) {
    const action = button.dataset.power;
    const select = $("delay");
    const delay = Number(select.value);
    const dialog = $("confirm");
    const label = t(action);
    $("confirm-title").textContent = t(ASK[action]);
    $("confirm-text").textContent = delay
      ? t("askLater", select.selectedOptions[0].textContent.replace(/^\S+\s/, ""), formatTime(serverNow() + delay * 1000))
      : t("askNow");
    const yes = $("confirm-yes");
    yes.textContent = label;
    yes.onclick = () => {
      dialog.close("yes");
      act(button, async () => {
        const answer = await call("POST", `/api/v1/power/${action}`, delay ? { timeout: delay } : undefined);
        state.pending = answer.pending;
        if (!answer.pending) return t("doneNow", label);
        return t("scheduled", label, formatTime(Date.parse(answer.pending.dueAt)));
      });
    };
    dialog.showModal();
    $("confirm-no").focus();
  }

  // ---- Start

  function translatePage() {
    document.documentElement.lang = locale.slice(0, 2).toLowerCase();
    for (const element of document.querySelectorAll("[data-t]")) element.textContent = t(element.dataset.t);
    for (const element of document.querySelectorAll("[data-t-label]")) {
      element.setAttribute("aria-label", t(element.dataset.tLabel));
    }
    $("host").textContent = location.hostname;
  }

  async function connect() {
    let challenge;
    try {
      challenge = await send("GET", "/api/v1/auth/challenge", "");
    } catch (error) {
      show("loading");
      $("loading").textContent = describe(error);
      setTimeout(connect, POLL_OFFLINE_MAX_MS);
      return;
    }
    if (!challenge.protectionActive) {
      state.protectedApi = false;
      await refresh();
      return;
    }
    state.protectedApi = true;
    if (!window.crypto || !crypto.subtle) {
      show("loading");
      $("loading").textContent = t("notSecure");
      return;
    }
    const stored = JSON.parse(sessionStorage.getItem(KEY_STORE) || "null");
    if (stored && stored.salt === challenge.salt) {
      state.salt = stored.salt;
      state.key = await hmacKey(unbase64(stored.key));
      await refresh();
      return;
    }
    forgetKey();
    showSignIn("");
  }

  function start() {
    translatePage();
    wireControls();
    setInterval(() => {
      if (document.visibilityState === "visible" && !$("remote").hidden) renderCountdowns();
    }, 1000);
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "visible" && !$("remote").hidden) refresh();
    });
    connect();
  }

  let started = false;
  function startOnce() {
    if (started) return;
    started = true;
    start();
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startOnce);
  else startOnce();
})();
