// The radio's page: shows the state the server streams and sends the
// controller's keys and typed frequencies. Nothing here shows a value the
// radio does not have, except while it is marked as being set.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const ladder = [-9400000, -7600000, -1600000, 0, 1600000, 7600000, 9400000];
  const keyField = {
    up: 'frequency', down: 'frequency', right: 'frequency', left: 'frequency',
    pageup: 'shift', pagedown: 'shift', f: 'mode', a: 'mode', t: 'mode',
    l: 'power', m: 'power', h: 'power',
  };
  const keyboard = {
    ArrowUp: 'up', ArrowDown: 'down', ArrowRight: 'right', ArrowLeft: 'left',
    PageUp: 'pageup', PageDown: 'pagedown', f: 'f', a: 'a', t: 't', l: 'l', m: 'm', h: 'h',
  };
  const fields = ['frequency', 'shift', 'mode', 'power'];
  const barSteps = 40;  // as many as the console's bar has stars
  const dash = '\u2014';

  let state = null;  // the radio's state as last received, or null while unknown
  let readOnly = false;
  let events = null;
  let retryTimer = 0;
  let announceTimer = 0;
  let announced = null;
  let firstShown = false;
  let keyTimings = 0;
  const pending = { frequency: 0, shift: 0, mode: 0, power: 0 };
  const refused = new Set();

  // --- How the console writes the values ----------------------------------------------

  const pad3 = (n) => String(n).padStart(3, '0');
  const mhz = (hz) => `${Math.trunc(hz / 1e6)}.${pad3(Math.floor(hz / 1000) % 1000)}`;
  const shiftText = (hz) => (hz === 0 ? 'none' : `${hz > 0 ? '+' : ''}${(hz / 1e6).toFixed(1)} MHz`);
  const powerNames = { low: 'LOW', medium: 'MED', high: 'HIGH' };
  const powerText = (s) => typeof s.power === 'string'
    ? (powerNames[s.power] || s.power) + (s.watts === null || s.watts === undefined ? '' : ` ${s.watts} W`)
    : String(s.power);
  const valueText = {
    frequency: (s) => mhz(s.frequency),
    shift: (s) => shiftText(s.shift),
    mode: (s) => String(s.mode),
    power: powerText,
  };
  const spokenText = {
    frequency: (s) => `${mhz(s.frequency)} MHz`,
    shift: (s) => `shift ${shiftText(s.shift)}`,
    mode: (s) => `mode ${s.mode}`,
    power: (s) => `power ${powerText(s)}`,
  };

  // A frequency typed as MHz ("145.500", "145,5") or as the console's
  // compact form: kHz digits from the hundreds of MHz down, missing ones
  // zeros, then signs picking the shift ("438650-", "4386+++", "44").
  // Either may carry signs. Returns {frequency?, shift?} or null.
  function parseFrequency(text) {
    const t = text.replace(/\s+/g, '');
    const decimal = /^(\d{1,4})[.,](\d*)([+-]*)$/.exec(t);
    const compact = decimal ? null : /^[-/]?(\d*)([+-]*)$/.exec(t);
    const set = {};
    let signs;
    if (decimal) {
      const fraction = (decimal[2] + '000000').slice(0, 6);
      set.frequency = Number(decimal[1]) * 1000000 + Number(fraction);
      signs = decimal[3];
    } else if (compact && (compact[1] || compact[2])) {
      if (compact[1]) {
        let khz = 0;
        let weight = 100000;
        for (const digit of compact[1].slice(0, 6)) {
          khz += Number(digit) * weight;
          weight /= 10;
        }
        set.frequency = khz * 1000;
      }
      signs = compact[2];
    } else {
      return null;
    }
    if (signs) {
      let n = 0;
      for (const c of signs) n += c === '+' ? 1 : -1;
      n = Math.max(-3, Math.min(3, n));
      set.shift = ladder[3 + n];
    }
    return set;
  }

  // --- Showing the radio ----------------------------------------------------------------

  function setLink(text, kind) {
    const link = $('link');
    if (link.textContent !== text) link.textContent = text;
    link.className = `link ${kind}`;
  }

  function setMessage(text, kind) {
    const message = $('message');
    message.textContent = text;
    message.className = `message ${kind || ''}`;
  }

  // Once the frequency settles, so that a held key is not read out step by
  // step; the first one the page shows is not news.
  let toAnnounce = null;
  function announceFrequency() {
    const frequency = state && state.driver ? state.frequency : null;
    if (frequency === null || frequency === toAnnounce) return;
    toAnnounce = frequency;
    if (announced === null) {
      announced = frequency;
      return;
    }
    clearTimeout(announceTimer);
    announceTimer = setTimeout(() => {
      if (toAnnounce !== announced) $('announce').textContent = `Frequency ${mhz(toAnnounce)} MHz`;
      announced = toAnnounce;
    }, 500);
  }

  function render() {
    const known = state !== null && state.driver === true;
    for (const field of fields) {
      const el = $(field);
      el.textContent = known ? valueText[field](state) : dash;
      el.classList.toggle('pending', known && pending[field] > 0);
      el.classList.toggle('refused', known && refused.has(field) && pending[field] === 0);
      el.classList.toggle('unknown', known && typeof state[field] === 'number' &&
        (field === 'mode' || field === 'power'));
    }
    const lit = known ? {
      't': state.transmitting, 'r': state.receiving, 's': state.squelch, 'c': state.carrier,
    } : {};
    for (const k of ['t', 'r', 's', 'c']) {
      const el = $(`ind-${k}`);
      el.classList.toggle('on', lit[k] === true);
      el.setAttribute('aria-label', `${el.title}: ${known ? (lit[k] ? 'on' : 'off') : 'unknown'}`);
    }
    const level = known ? state.level : 0;
    $('level-bar').style.width = known
      ? `${((Math.floor(level * barSteps / 256) + 1) * 100) / barSteps}%` : '0';
    $('level').setAttribute('aria-valuenow', String(level));
    for (const b of document.querySelectorAll('[data-mode]')) {
      b.setAttribute('aria-pressed', String(known && b.dataset.mode === state.mode));
    }
    for (const b of document.querySelectorAll('[data-power]')) {
      b.setAttribute('aria-pressed', String(known && b.dataset.power === state.power));
    }
    enableControls();
    announceFrequency();
  }

  function show(newState) {
    state = newState;
    if (state.driver) {
      setLink(readOnly ? 'live, read-only' : 'live', 'live');
    } else {
      setLink('no driver', 'lost');
    }
    render();
    if (!firstShown && state.driver) {
      firstShown = true;
      // How soon after navigation the radio showed, on the browser's clock.
      performance.mark('tq615-first-state');
    }
  }

  function forget(linkText) {
    state = null;
    setLink(linkText, 'lost');
    render();
  }

  function enableControls() {
    const usable = state !== null && state.driver === true && !readOnly;
    for (const b of document.querySelectorAll('#controls button')) b.disabled = !usable;
    $('tune-to').disabled = readOnly;
    $('controls').classList.toggle('read-only', readOnly);
  }

  // --- Sets -------------------------------------------------------------------------------

  // One request at a time; a key pressed meanwhile waits, and only the latest
  // one does, since a key steps from what the radio shows when it arrives.
  let busy = false;
  let queued = null;

  function submit(request) {
    for (const f of request.fields) refused.delete(f);
    if (busy) {
      if (queued) for (const f of queued.fields) pending[f]--;
      queued = request;
      for (const f of request.fields) pending[f]++;
      render();
      return;
    }
    for (const f of request.fields) pending[f]++;
    run(request);
  }

  async function run(request) {
    busy = true;
    // The request goes first; drawing the page waits for it.
    const sent = performance.now();
    const answered = fetch(request.url, {
      method: request.method,
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(request.body),
      credentials: 'same-origin',
      cache: 'no-store',
    });
    render();
    // An earlier refusal no longer stands beside a new set.
    if (request.describe) {
      setMessage(`Setting ${request.describe}\u2026`, 'pending');
    } else {
      setMessage('', '');
    }
    let status = 0;
    let answer = {};
    try {
      const response = await answered;
      status = response.status;
      answer = await response.json().catch(() => ({}));
    } catch (e) {
      status = 0;
    }
    if (request.key && status === 200) {
      if (++keyTimings > 1000) {
        performance.clearMeasures('tq615-key');
        keyTimings = 1;
      }
      // For the test: from the key to the answer, and to the request sent.
      performance.measure('tq615-key', {
        start: request.started, end: performance.now(), detail: { sent: sent - request.started },
      });
    }
    for (const f of request.fields) pending[f]--;
    settle(request, status, answer);
    busy = false;
    if (queued) {
      const next = queued;
      queued = null;
      run(next);
    } else {
      render();
    }
  }

  function settle(request, status, answer) {
    const what = request.describe || request.fields.join(' and ');
    if (status === 200 && answer && typeof answer.driver === 'boolean') {
      setMessage('', '');
      show(answer);
    } else if (status === 409 && answer.radio) {
      const names = Array.isArray(answer.refused) ? answer.refused : request.fields;
      for (const f of names) refused.add(f);
      show(answer.radio);
      const kept = answer.radio.driver
        ? names.filter((f) => f in spokenText).map((f) => spokenText[f](answer.radio)).join(', ')
        : '';
      setMessage(`Refused: ${what}${kept ? `; the radio kept ${kept}` : ''}.`, 'refused');
    } else if (status === 503) {
      show({ driver: false });
      setMessage('Not set: no driver.', 'refused');
    } else if (status === 403) {
      readOnly = true;
      setMessage('Not set: this page is read-only.', 'refused');
    } else if (status === 401) {
      setMessage('', '');
      stopEvents();
      forget('signed out');
      showLogin();
    } else if (status === 429) {
      setMessage(`Not set: too many requests; try again in a moment.`, 'refused');
    } else if (status === 0) {
      setMessage(`Not set: ${what}; no connection.`, 'refused');
    } else {
      setMessage(`Not set: ${answer.error || `error ${status}`}.`, 'refused');
    }
  }

  function pressKey(key, started) {
    submit({
      method: 'POST', url: 'api/v1/keys', body: { key }, fields: [keyField[key]], key, started,
    });
  }

  function tuneTo(event) {
    event.preventDefault();
    const input = $('tune-to');
    const set = parseFrequency(input.value);
    if (!set) {
      setMessage(`"${input.value}" is not a frequency: type MHz (145.500) or kHz digits (145500).`,
        'refused');
      return;
    }
    if (readOnly) return;
    if (!state || !state.driver) {
      setMessage(state ? 'Not set: no driver.' : 'Not set: no connection.', 'refused');
      return;
    }
    const parts = [];
    if ('frequency' in set) parts.push(`${mhz(set.frequency)} MHz`);
    if ('shift' in set) parts.push(`shift ${shiftText(set.shift)}`);
    submit({
      method: 'PATCH', url: 'api/v1/radio', body: set, fields: Object.keys(set),
      describe: parts.join(', '),
    });
  }

  // --- The link ----------------------------------------------------------------------------

  function stopEvents() {
    if (events) events.close();
    events = null;
  }

  function retry(ms) {
    clearTimeout(retryTimer);
    retryTimer = setTimeout(start, ms);
  }

  function openEvents() {
    stopEvents();
    const stream = new EventSource('api/v1/events');
    events = stream;
    stream.onmessage = (e) => {
      let s;
      try {
        s = JSON.parse(e.data);
      } catch (err) {
        return;
      }
      if (s && typeof s.driver === 'boolean') show(s);
    };
    stream.onerror = () => {
      if (events !== stream) return;
      forget('connection lost, reconnecting');
      // The browser retries a stream that broke; one it gave up on (the
      // program answered with an error) starts over from the session.
      if (stream.readyState === EventSource.CLOSED) {
        stopEvents();
        retry(2000);
      }
    };
  }

  async function start() {
    clearTimeout(retryTimer);
    let session;
    try {
      const response = await fetch('api/v1/session', { cache: 'no-store' });
      session = await response.json();
    } catch (e) {
      forget('connection lost, reconnecting');
      retry(2000);
      return;
    }
    readOnly = session.readOnly === true;
    if (session.tokenRequired && !session.authenticated) {
      forget('signed out');
      showLogin();
      return;
    }
    $('login').hidden = true;
    render();
    openEvents();
  }

  function showLogin() {
    $('login').hidden = false;
    $('token').focus();
  }

  async function signIn(event) {
    event.preventDefault();
    const token = $('token');
    const message = $('login-message');
    let status = 0;
    try {
      const response = await fetch('api/v1/session', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ token: token.value }),
        credentials: 'same-origin',
        cache: 'no-store',
      });
      status = response.status;
    } catch (e) {
      status = 0;
    }
    token.value = '';
    if (status === 204 || status === 200) {
      message.textContent = '';
      start();
    } else if (status === 401) {
      message.textContent = 'Wrong token.';
    } else if (status === 429) {
      message.textContent = 'Too many wrong tokens: wait a while, then try again.';
    } else {
      message.textContent = status ? `Not signed in: error ${status}.` : 'No connection.';
    }
  }

  // --- Input -------------------------------------------------------------------------------

  function onKey(e) {
    if (e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
    const target = e.target;
    if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' ||
        target.tagName === 'SELECT' || target.isContentEditable)) {
      return;
    }
    const key = keyboard[e.key.length === 1 ? e.key.toLowerCase() : e.key];
    if (!key) return;
    e.preventDefault();
    if (state && state.driver && !readOnly) pressKey(key, e.timeStamp);
  }

  document.addEventListener('keydown', onKey);
  for (const b of document.querySelectorAll('#controls [data-key]')) {
    b.addEventListener('click', (e) => pressKey(b.dataset.key, e.timeStamp));
  }
  $('tune').addEventListener('submit', tuneTo);
  $('login').addEventListener('submit', signIn);
  // A phone that slept may hold a stream that silently died: start afresh.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && events) openEvents();
  });
  render();
  start();
})();
