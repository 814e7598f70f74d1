// The web remote of lvs-daemon: the control API of docs/api.md from a phone's browser.
//
// The password is never stored. The key derived from it (PBKDF2, as the daemon stores it) is
// kept as a key that cannot be read out, for this tab only, so that a reload does not ask
// again; signing out forgets it. Requests go out side by side, each with a deadline, each on a
// session of its own lane so that every session's counters reach the daemon in order.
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
      remoteOff: "Remote control is off. Set a password in Lumivane Server on this computer to use this page.",
      tooMany: "Too many failed attempts. Try again in {0} s.",
      status: "Status",
      battery: "Battery",
      passwordRequired: "Required, signed in",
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
      notDone: "{0}: not done. The computer did not answer in time; try again.",
      tryAgainIn: "Try again in {0} s",
      outOfDate: "Out of date: last heard from the computer at {0}.",
      showPassword: "Show",
      hidePassword: "Hide",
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
      remoteOff:
        "Die Fernsteuerung ist aus. Legen Sie in Lumivane Server auf diesem Computer ein Passwort fest, um diese Seite zu nutzen.",
      tooMany: "Zu viele Fehlversuche. Erneut versuchen in {0} s.",
      status: "Status",
      battery: "Akku",
      passwordRequired: "Erforderlich, angemeldet",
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
      notDone: "{0}: nicht ausgeführt. Der Computer hat nicht rechtzeitig geantwortet; bitte erneut versuchen.",
      tryAgainIn: "Erneut in {0} s",
      outOfDate: "Veraltet: zuletzt um {0} vom Computer gehört.",
      showPassword: "Zeigen",
      hidePassword: "Verbergen",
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
  // A request on a local network is answered in milliseconds; one still without an answer after
  // this long is given up, so that nothing the user asked happens long after they gave up too.
  const REQUEST_TIMEOUT_MS = 10000;
  // Each signed request names a deadline this long after it is signed, in the computer's clock:
  // a request held up on the way for longer is refused there and not carried out.
  const DEADLINE_MS = 10000;
  const VOLUME_REPEAT_FIRST_MS = 400;
  const VOLUME_REPEAT_MS = 200;

  const state = {
    key: null, // non-extractable CryptoKey for HMAC-SHA256
    salt: null,
    // One session per request that may be under way at once: a request waits for no other, and
    // the counters of each session still reach the daemon in order, since a lane carries one
    // request at a time. A request given up on leaves its lane to the next, whose higher
    // counter makes the daemon refuse the old one should it still arrive.
    lanes: [],
    // Raised on signing out: whatever was begun before then ends without a word.
    epoch: 0,
    running: new Set(), // AbortControllers of the requests under way
    clockOffset: 0, // the computer's clock minus this device's, from the Date field
    apiClockOffset: 0, // the API's clock (serverTime) minus this device's, for deadlines
    info: null,
    pending: null,
    offline: false,
    heardAt: 0, // this device's time of the last answer
    failures: 0, // refreshes failed in a row
    refreshing: null,
    pollTimer: 0,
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
  // No answer in time: the request was given up.
  class TimedOut extends ApiError {
    constructor() {
      super(0, "");
    }
  }
  // The user signed out while the request was under way: nothing is to be said about it.
  class Dropped extends Error {}
  // The key no longer opens anything: the user has to sign in (again).
  class SignInNeeded extends Error {}
  // No password is set on the computer, and without one it takes no remote control at all.
  class RemoteOff extends Error {}
  const REMOTE_OFF_ERROR = "Remote control is off: set a password in Lumivane Server";

  // ---- Transport and the proof scheme

  async function send(method, target, body, authorization, signal) {
    const headers = {};
    if (method !== "GET") headers["Content-Type"] = "application/json";
    if (authorization) headers.Authorization = authorization;
    let response;
    let text;
    try {
      response = await fetch(target, {
        method,
        headers,
        body: method === "GET" ? undefined : body,
        cache: "no-store",
        credentials: "omit",
        redirect: "error",
        signal,
      });
      text = await response.text();
    } catch (failure) {
      if (signal && signal.aborted) throw signal.reason;
      throw new ApiError(0, "");
    }
    noteServerClock(response.headers.get("Date"));
    let data = null;
    try {
      data = text ? JSON.parse(text) : null;
    } catch {
      data = null;
    }
    if (response.status === 403 && data && data.error === REMOTE_OFF_ERROR) throw new RemoteOff();
    if (!response.ok) {
      const retry = Number(response.headers.get("Retry-After"));
      throw new ApiError(response.status, data && data.error, Number.isFinite(retry) && retry > 0 ? retry : 0);
    }
    return data;
  }

  // Runs `work` with a signal that ends it after REQUEST_TIMEOUT_MS or on signing out.
  async function withDeadline(work) {
    const epoch = state.epoch;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(new TimedOut()), REQUEST_TIMEOUT_MS);
    state.running.add(controller);
    try {
      const result = await work(controller.signal);
      if (epoch !== state.epoch) throw new Dropped();
      return result;
    } catch (failure) {
      if (epoch !== state.epoch) throw new Dropped();
      throw failure;
    } finally {
      clearTimeout(timer);
      state.running.delete(controller);
    }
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

  // The API's clock counts milliseconds from a start of its own, not the time of day: every
  // challenge and session answer tells it, and a deadline is counted on from the latest.
  function noteApiClock(serverTime) {
    if (Number.isSafeInteger(serverTime)) state.apiClockOffset = serverTime - Date.now();
  }
  const requestDeadline = () => Date.now() + state.apiClockOffset + DEADLINE_MS;

  // The HMAC key of the password, derived as the daemon stores it and never readable again.
  async function deriveKey(password, saltBase64, iterations) {
    const material = await crypto.subtle.importKey("raw", utf8.encode(password), "PBKDF2", false, ["deriveKey"]);
    return crypto.subtle.deriveKey(
      { name: "PBKDF2", hash: "SHA-256", salt: unbase64(saltBase64), iterations },
      material,
      { name: "HMAC", hash: "SHA-256", length: 256 },
      false,
      ["sign"],
    );
  }

  // The Authorization field of a request under `credential` ("nonce=…" or "session=…,
  // counter=…" and its line of the canonical string). A request that changes something names a
  // deadline DEADLINE_MS from now; a read goes without, so that a clock read wrongly never
  // stops the page from showing the state.
  async function authorization(key, method, target, body, credential) {
    const deadline = method === "GET" ? null : requestDeadline();
    const digest = hex(await crypto.subtle.digest("SHA-256", utf8.encode(body)));
    const lines = ["LVS-HMAC-SHA256", method, target, digest, credential.line, `deadline ${deadline ?? "none"}`];
    const signed = base64(await crypto.subtle.sign("HMAC", key, utf8.encode(lines.join("\n"))));
    const fields = deadline === null ? credential.fields : `${credential.fields}, deadline="${deadline}"`;
    return `LVS-HMAC-SHA256 ${fields}, proof="${signed}"`;
  }

  // A session for `key`, proven against the nonce of a challenge just read.
  async function startSession(key, challenge, signal) {
    noteApiClock(challenge.serverTime);
    const { nonce } = challenge;
    const signed = await authorization(key, "POST", "/api/v1/auth/session", "", {
      line: `nonce ${nonce}`,
      fields: `nonce="${nonce}"`,
    });
    const session = await send("POST", "/api/v1/auth/session", "", signed, signal);
    noteApiClock(session.serverTime);
    return session.sessionId;
  }

  async function openSession(key, signal) {
    const challenge = await send("GET", "/api/v1/auth/challenge", "", null, signal);
    if (!challenge.protectionActive) return null;
    if (challenge.salt !== state.salt) throw new SignInNeeded(t("passwordChanged"));
    return startSession(key, challenge, signal);
  }

  // One request of the control API, signed while protection is on; it waits for no other.
  function call(method, target, record) {
    const body = record === undefined ? "" : JSON.stringify(record);
    return withDeadline(async (signal) => {
      let lane = state.lanes.find((free) => !free.busy);
      if (!lane) {
        lane = { session: null, counter: 0, busy: false };
        state.lanes.push(lane);
      }
      lane.busy = true;
      try {
        return await callOn(lane, method, target, body, signal, true);
      } finally {
        lane.busy = false;
      }
    });
  }

  async function callOn(lane, method, target, body, signal, mayRetry) {
    const key = state.key;
    if (!lane.session) {
      const session = await openSession(key, signal);
      if (!session) throw new RemoteOff();
      lane.session = session;
      lane.counter = 0;
    }
    lane.counter += 1;
    const { session, counter } = lane;
    const signed = await authorization(key, method, target, body, {
      line: `session ${session} ${counter}`,
      fields: `session="${session}", counter="${counter}"`,
    });
    signal.throwIfAborted();
    try {
      return await send(method, target, body, signed, signal);
    } catch (error) {
      // Refused for its deadline: not done, and not sent again. The lane's next session reads
      // the computer's clock afresh, in case this device's clock has jumped.
      if (error.status === 422) lane.session = null;
      if (error.status !== 401 || !mayRetry) throw error;
      if (error.error === "Authentication failed" || error.error === "Authentication required") {
        // A new password (a new salt), or protection switched off: the challenge tells.
        const challenge = await send("GET", "/api/v1/auth/challenge", "", null, signal);
        if (challenge.protectionActive) throw new SignInNeeded(t("passwordChanged"));
        throw new RemoteOff();
      }
      // An ended session or a counter gone twice: a fresh session, and the request again.
      lane.session = null;
      return callOn(lane, method, target, body, signal, false);
    }
  }

  // ---- Keeping the key for the tab

  // The key lives in IndexedDB, filed under a name that only this tab's sessionStorage holds, so
  // that a reload needs no password; the key itself cannot be read out, only used. A page that
  // starts takes the key and files it under a new name: a tab copied from this one finds
  // nothing. Keys of tabs closed without signing out go an hour after they were filed (a tab
  // still open then asks for the password on its next reload).
  const KEY_DB = "lvs-remote";
  const KEY_TAB = "lvs-remote-tab";
  const KEY_MAX_AGE_MS = 3600 * 1000;

  function keyStore(mode, work) {
    return new Promise((resolve, reject) => {
      const opening = indexedDB.open(KEY_DB, 1);
      opening.onupgradeneeded = () => opening.result.createObjectStore("keys");
      opening.onerror = () => reject(opening.error);
      opening.onsuccess = () => {
        const db = opening.result;
        const transaction = db.transaction("keys", mode);
        const result = work(transaction.objectStore("keys"));
        transaction.oncomplete = () => {
          db.close();
          resolve(result ? result.result : undefined);
        };
        transaction.onerror = transaction.onabort = () => {
          db.close();
          reject(transaction.error);
        };
      };
    });
  }

  async function saveKey(key, salt) {
    const name = crypto.randomUUID();
    try {
      await keyStore("readwrite", (store) => store.put({ key, salt, savedAt: Date.now() }, name));
      sessionStorage.setItem(KEY_TAB, name);
    } catch {
      // No IndexedDB (a private window, say): the key lasts until the page goes.
    }
  }

  // The key this tab kept, taken out of the store, or null.
  async function takeKey() {
    const name = sessionStorage.getItem(KEY_TAB);
    sessionStorage.removeItem(KEY_TAB);
    const oldest = Date.now() - KEY_MAX_AGE_MS;
    try {
      const kept = await keyStore("readwrite", (store) => {
        const mine = name ? store.get(name) : null;
        if (name) store.delete(name);
        const cursor = store.openCursor();
        cursor.onsuccess = () => {
          const entry = cursor.result;
          if (!entry) return;
          if (entry.value.savedAt < oldest) entry.delete();
          entry.continue();
        };
        return mine;
      });
      return kept || null;
    } catch {
      return null;
    }
  }

  function forgetKey() {
    state.key = null;
    state.salt = null;
    state.lanes = [];
    const name = sessionStorage.getItem(KEY_TAB);
    sessionStorage.removeItem(KEY_TAB);
    if (name) keyStore("readwrite", (store) => store.delete(name)).catch(() => undefined);
  }

  // ---- Words for what happened

  function describe(error) {
    if (error instanceof SignInNeeded) return error.message;
    if (error instanceof RemoteOff) return t("remoteOff");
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

  // What the notice shows: news that goes by itself ("info"), a failure of a control that stays
  // until the next news ("error"), or the computer not answering, which goes with the next
  // answer ("offline").
  let noticeTimer = 0;
  let noticeKind = "";
  function notify(text, kind = "info") {
    const notice = $("notice");
    notice.textContent = text;
    notice.classList.toggle("error", kind !== "info");
    notice.hidden = !text;
    noticeKind = text ? kind : "";
    clearTimeout(noticeTimer);
    if (text && kind === "info") noticeTimer = setTimeout(() => (notice.hidden = true), 6000);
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
    $("sign-out").hidden = view !== "remote";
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
    // Control needs a password: the remote is only shown once signed in with it.
    $("protection").textContent = t("passwordRequired");
    renderCountdowns();
  }

  // While the computer does not answer, what the page shows is what it last heard: it says so,
  // and the controls wait for the computer to be back (but Cancel, which is worth a try).
  function renderOffline() {
    const remote = $("remote");
    remote.classList.toggle("stale", state.offline);
    $("stale").hidden = !state.offline;
    if (state.offline) $("stale").textContent = t("outOfDate", formatTime(serverNow() - (Date.now() - state.heardAt)));
    for (const control of remote.querySelectorAll("button, select")) {
      if (control.id !== "pending-cancel") setUsable(control);
    }
  }

  function setUsable(control) {
    const busy = control.getAttribute("aria-busy") === "true";
    const off = busy || (state.offline && control.id !== "pending-cancel") || control.dataset.idle === "true";
    if (control.tagName === "SELECT") control.disabled = state.offline;
    else control.setAttribute("aria-disabled", String(off));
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
    $("awake-off").dataset.idle = String(!awake || !awake.active);
    setUsable($("awake-off"));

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
    if (fresh.length && !state.offline) {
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

  // One refresh at a time: a wake-up, a timer and a return of the network that come together
  // share it.
  function refresh() {
    if (!state.refreshing) {
      state.refreshing = refreshOnce().finally(() => (state.refreshing = null));
    }
    return state.refreshing;
  }

  async function refreshOnce() {
    clearTimeout(state.pollTimer);
    try {
      const info = await call("GET", "/api/v1/info");
      const power = await call("GET", "/api/v1/power/pending");
      state.info = info;
      state.pending = power.pending;
      heard();
      show("remote");
      renderInfo();
      markReady();
    } catch (error) {
      if (error instanceof Dropped) return;
      handleFailure(error);
      if (error instanceof SignInNeeded || error instanceof RemoteOff) return;
      if (error instanceof ApiError && error.status === 0) {
        state.failures += 1;
        state.offline = Boolean(state.info);
        renderOffline();
      }
      show("remote");
    }
    // A single failure is tried again as usual; only failures in a row wait longer each time.
    const delay = Math.min(POLL_MS * 2 ** Math.max(0, state.failures - 1), POLL_OFFLINE_MAX_MS);
    schedulePoll(delay);
  }

  // An answer came: the computer is there, and what the page shows is current.
  function heard() {
    state.heardAt = Date.now();
    state.failures = 0;
    if (state.offline) {
      state.offline = false;
      renderOffline();
    }
    if (noticeKind === "offline") notify(t("backOnline"));
  }

  function schedulePoll(delay) {
    clearTimeout(state.pollTimer);
    state.pollTimer = 0;
    if (document.visibilityState === "visible" && !$("remote").hidden) {
      state.pollTimer = setTimeout(refresh, delay);
    }
  }

  function handleFailure(error) {
    if (error instanceof Dropped) return;
    if (error instanceof RemoteOff) {
      showRemoteOff();
      return;
    }
    if (error instanceof SignInNeeded) {
      signOut(error.message);
      return;
    }
    notify(describe(error), error instanceof ApiError && error.status === 0 ? "offline" : "error");
  }

  // Runs one control and says how it went: the control shows that it is sending until the
  // answer or the deadline, and everything else stays usable meanwhile.
  async function act(control, label, work) {
    if (control.getAttribute("aria-disabled") === "true") return;
    control.setAttribute("aria-busy", "true");
    setUsable(control);
    try {
      const message = await work();
      heard();
      notify(message);
    } catch (error) {
      // Given up, or refused for arriving after its deadline: either way it was not done.
      if (error instanceof TimedOut || (error instanceof ApiError && error.status === 422)) {
        notify(t("notDone", label), "error");
      } else handleFailure(error);
    } finally {
      control.removeAttribute("aria-busy");
      setUsable(control);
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

  // Ends everything begun while signed in: requests under way are given up, and whatever they
  // bring is dropped.
  function signOut(message) {
    stopEverything();
    showSignIn(message);
  }

  // No password on the computer: the page says so in place of the controls, and looks again
  // now and then, so that it offers the sign-in once a password is set.
  let remoteOffTimer = 0;
  function showRemoteOff() {
    stopEverything();
    show("loading");
    $("loading").textContent = t("remoteOff");
    document.body.dataset.remoteOff = "shown";
    clearTimeout(remoteOffTimer);
    remoteOffTimer = setTimeout(connect, POLL_OFFLINE_MAX_MS);
  }

  function stopEverything() {
    state.epoch += 1;
    for (const controller of state.running) controller.abort(new Dropped());
    state.running.clear();
    clearTimeout(state.pollTimer);
    state.pollTimer = 0;
    state.offline = false;
    state.failures = 0;
    forgetKey();
    notify("");
  }

  // The alert says once how long to wait; the button counts down, so that a screen reader is
  // not told every second.
  let unblockTimer = 0;
  function showBlocked(seconds) {
    state.blockedUntil = Date.now() + seconds * 1000;
    const button = $("sign-in-button");
    $("sign-in-error").textContent = t("tooMany", seconds);
    const tick = () => {
      const left = Math.ceil((state.blockedUntil - Date.now()) / 1000);
      if (left <= 0) {
        button.disabled = false;
        button.textContent = t("signIn");
        $("sign-in-error").textContent = "";
        return;
      }
      button.disabled = true;
      button.textContent = t("tryAgainIn", left);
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
        showRemoteOff();
        return;
      }
      const key = await deriveKey(password, challenge.salt, challenge.iterations);
      const session = await startSession(key, challenge);
      state.salt = challenge.salt;
      state.key = key;
      state.lanes = [{ session, counter: 0, busy: false }];
      await saveKey(key, challenge.salt);
      $("password").value = "";
      showPassword(false);
      notify("");
      await refresh();
      // The form that had the focus is gone: the focus goes to the remote's first heading.
      if (!$("remote").hidden) $("status-title").focus();
    } catch (failure) {
      if (failure instanceof RemoteOff) {
        showRemoteOff();
      } else if (failure instanceof ApiError && failure.status === 429) {
        showBlocked(failure.retryAfter || 1);
      } else if (failure instanceof ApiError && failure.status === 401) {
        error.textContent = t("wrongPassword");
        if (failure.retryAfter) showBlocked(failure.retryAfter);
      } else {
        error.textContent = describe(failure);
      }
    } finally {
      if (Date.now() >= state.blockedUntil) {
        button.textContent = t("signIn");
        button.disabled = false;
      }
    }
  }

  function showPassword(visible) {
    const toggle = $("show-password");
    $("password").type = visible ? "text" : "password";
    toggle.textContent = t(visible ? "hidePassword" : "showPassword");
  }

  // ---- Controls

  // The volume keys repeat while held, as on a remote: one press at once, more after a pause,
  // each only after the one before was answered so that none pile up.
  function wireRepeat(button, press) {
    let holding = false;
    let byPointer = false;
    let timer = 0;
    const stop = () => {
      holding = false;
      clearTimeout(timer);
    };
    const again = async () => {
      if (!holding) return;
      await press();
      if (holding) timer = setTimeout(again, VOLUME_REPEAT_MS);
    };
    button.addEventListener("pointerdown", (event) => {
      if (event.button !== 0) return;
      holding = true;
      byPointer = true;
      button.setPointerCapture(event.pointerId);
      press();
      timer = setTimeout(again, VOLUME_REPEAT_FIRST_MS);
    });
    for (const end of ["pointerup", "pointercancel", "lostpointercapture"]) button.addEventListener(end, stop);
    button.addEventListener("contextmenu", (event) => event.preventDefault());
    // A press by keyboard (Enter, Space) comes as a click alone.
    button.addEventListener("click", () => {
      if (!byPointer) press();
      byPointer = false;
    });
  }

  function wireControls() {
    $("sign-in").addEventListener("submit", signIn);
    $("show-password").addEventListener("click", () => showPassword($("password").type === "password"));
    $("sign-out").addEventListener("click", () => signOut(""));

    for (const button of document.querySelectorAll("[data-awake]")) {
      button.addEventListener("click", () =>
        act(button, button.textContent, async () => {
          const forever = button.dataset.awake === "forever";
          const info = await call("PUT", "/api/v1/keep-awake", forever ? {} : { duration: Number(button.dataset.awake) });
          state.info = { ...(state.info || {}), keepAwake: info };
          renderInfo();
          return info.expiresAt ? t("awakeSet", formatTime(Date.parse(info.expiresAt))) : t("awakeForeverSet");
        }),
      );
    }
    $("awake-off").addEventListener("click", (event) =>
      act(event.currentTarget, t("turnOff"), async () => {
        const info = await call("DELETE", "/api/v1/keep-awake");
        state.info = { ...(state.info || {}), keepAwake: info };
        renderInfo();
        return t("awakeStopped");
      }),
    );

    for (const button of document.querySelectorAll("[data-key]")) {
      const label = () => button.getAttribute("aria-label");
      const press = () =>
        act(button, label(), async () => {
          await call("POST", `/api/v1/media/${button.dataset.key}`);
          return t("keySent", label());
        });
      if (button.dataset.key.startsWith("volume-")) wireRepeat(button, press);
      else button.addEventListener("click", press);
    }
    $("lock").addEventListener("click", (event) =>
      act(event.currentTarget, t("lock"), async () => {
        await call("POST", "/api/v1/lock");
        return t("locked");
      }),
    );

    for (const button of document.querySelectorAll("[data-power]")) {
      button.addEventListener("click", () => confirmPower(button));
    }
    $("pending-cancel").addEventListener("click", (event) =>
      act(event.currentTarget, t("cancelAction"), async () => {
        const answer = await call("DELETE", "/api/v1/power/pending");
        state.pending = null;
        return answer.cancelled ? t("cancelled") : t("nothingPending");
      }),
    );
    $("confirm-no").addEventListener("click", () => $("confirm").close("no"));
  }

  const ASK = { shutdown: "askShutdown", reboot: "askReboot", sleep: "askSleep", hibernate: "askHibernate" };

  function confirmPower(button) {
    if (button.getAttribute("aria-disabled") === "true") return;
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
    yes.onclick = async () => {
      dialog.close("yes");
      button.focus();
      await act(button, label, async () => {
        const answer = await call("POST", `/api/v1/power/${action}`, delay ? { timeout: delay } : undefined);
        state.pending = answer.pending;
        if (!answer.pending) return t("doneNow", label);
        return t("scheduled", label, formatTime(Date.parse(answer.pending.dueAt)));
      });
      // What was asked for waits at the top of the page: it and its Cancel come into view.
      if (state.pending && !$("pending").hidden) {
        renderCountdowns();
        $("pending").scrollIntoView({ block: "nearest", behavior: "smooth" });
        $("pending-cancel").focus({ preventScroll: true });
      }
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
      showRemoteOff();
      return;
    }
    delete document.body.dataset.remoteOff;
    if (!window.crypto || !crypto.subtle) {
      show("loading");
      $("loading").textContent = t("notSecure");
      return;
    }
    const stored = await takeKey();
    if (stored && stored.salt === challenge.salt) {
      state.salt = stored.salt;
      state.key = stored.key;
      await saveKey(stored.key, stored.salt);
      await refresh();
      return;
    }
    forgetKey();
    showSignIn("");
  }

  // Back from the pocket or a network gap: one look at once, instead of waiting for the timer.
  function lookAgain() {
    if (document.visibilityState === "visible" && !$("remote").hidden) {
      state.failures = 0;
      refresh();
    }
  }

  function start() {
    translatePage();
    showPassword(false);
    wireControls();
    setInterval(() => {
      if (document.visibilityState === "visible" && !$("remote").hidden) renderCountdowns();
    }, 1000);
    document.addEventListener("visibilitychange", lookAgain);
    window.addEventListener("online", lookAgain);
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
