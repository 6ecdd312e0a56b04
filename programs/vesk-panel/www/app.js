/* The VESK panel page: log in, watch the links and talkers, steer a link,
 * and shape a section's audio (preview live, clear, save).  Plain DOM, no
 * framework; every text from the server goes in through textContent. */
'use strict';

(function () {
  const BANDS = [250, 500, 900, 1400, 2000, 2800, 3300];
  const DIRS = ['rx', 'tx'];
  const DIR_TITLES = { rx: 'Receive (rx): what the caller hears', tx: 'Transmit (tx): what the reflector hears' };
  const POLL_MS = 1000;
  /* The module drops a preview 30 s after the last set; re-sending every
   * 20 s keeps it alive with room for a slow answer. */
  const KEEPALIVE_MS = 20000;
  const DEFAULT_LAPSE_S = 30;
  const AMI_DOWN = 'Lost the link to the PBX manager; retrying.';

  const state = {
    /* The session's CSRF token, from the login's answer.  It lives only
     * here: the session cookie alone opens nothing, and a reloaded page
     * logs in again. */
    csrf: '',
    loggedIn: false,
    pollTimer: null,
    pollSerial: 0,
    audioSerial: 0,        /* the latest audio load; older answers are dropped */
    catalogue: [],
    listsMissing: false,   /* sections or catalogue failed to load: retried once status works */
    chains: { rx: [], tx: [] },
    heldDown: loadHeldDown(), /* sections this page took down: vesk status does not say */
    preview: null,         /* { section, body, sentAt, lapsesIn } */
    keepaliveTimer: null,
    countdownTimer: null,
  };

  function $(id) { return document.getElementById(id); }

  /* The held-down marks survive a reload of the page (not other browsers;
   * a status with a held_down field wins over them). */
  function loadHeldDown() {
    try {
      return new Set(JSON.parse(sessionStorage.getItem('vesk-held-down') || '[]'));
    } catch (e) {
      return new Set();
    }
  }

  function setHeldDown(section, held) {
    if (held === state.heldDown.has(section)) return;
    if (held) state.heldDown.add(section); else state.heldDown.delete(section);
    try {
      sessionStorage.setItem('vesk-held-down', JSON.stringify(Array.from(state.heldDown)));
    } catch (e) {
      /* storage off: the marks last as long as the page */
    }
  }

  function el(tag, attrs, text) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === false || v === undefined || v === null) continue;
      e.setAttribute(k, v === true ? '' : String(v));
    }
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function showMessage(node, text) {
    node.textContent = text || '';
    node.hidden = !text;
  }

  /* One request; always resolves to { status, data } with data.ok and, when
   * not ok, data.error as one sentence. */
  async function api(method, path, body) {
    const opts = { method: method, credentials: 'same-origin', headers: {} };
    if (state.csrf) opts.headers['X-CSRF-Token'] = state.csrf;
    if (method === 'POST') {
      opts.headers['Content-Type'] = 'application/json';
      opts.body = JSON.stringify(body || {});
    }
    let res;
    try {
      res = await fetch(path, opts);
    } catch (e) {
      return { status: 0, data: { ok: false, error: 'The panel server does not answer.' } };
    }
    let data = null;
    try {
      data = await res.json();
    } catch (e) {
      data = null;
    }
    if (data === null || typeof data !== 'object') {
      data = { ok: false, error: 'The panel server answered HTTP ' + res.status + ' without a JSON body.' };
    }
    if (!res.ok) {
      data.ok = false;
      if (!data.error) data.error = 'The panel server answered HTTP ' + res.status + '.';
    }
    if (res.status === 401 && path !== '/api/login') {
      leave('Your session has ended; log in again.');
    }
    return { status: res.status, data: data };
  }

  /* ---- session ------------------------------------------------------- */

  function start() {
    buildAudioForm();
    wire();
    leave('');  /* a new page has no token: it logs in */
  }

  function leave(message) {
    state.loggedIn = false;
    state.csrf = '';
    stopPolling();
    stopPreviewTimers();
    $('preview-countdown').textContent = '';
    $('nav').hidden = true;
    $('status-view').hidden = true;
    $('audio-view').hidden = true;
    $('ami-banner').hidden = true;
    $('login-view').hidden = false;
    showMessage($('login-error'), message);
    $('password').focus();
  }

  function enter() {
    state.loggedIn = true;
    $('login-view').hidden = true;
    showMessage($('login-error'), '');
    $('nav').hidden = false;
    showView('status');
    startPolling();
    loadSections();
    loadCatalogue();
  }

  async function login(ev) {
    ev.preventDefault();
    const button = $('login-button');
    showMessage($('login-error'), '');
    button.disabled = true;
    const r = await api('POST', '/api/login', { password: $('password').value });
    button.disabled = false;
    $('password').value = '';
    if (r.data.ok) {
      state.csrf = r.data.csrf || '';
      enter();
    } else {
      showMessage($('login-error'), r.data.error || 'Login failed.');
      $('password').focus();
    }
  }

  async function logout() {
    await api('POST', '/api/logout', {});
    leave('');
  }

  function showView(name) {
    $('status-view').hidden = name !== 'status';
    $('audio-view').hidden = name !== 'audio';
    $('nav-status').setAttribute('aria-pressed', String(name === 'status'));
    $('nav-audio').setAttribute('aria-pressed', String(name === 'audio'));
  }

  /* ---- status -------------------------------------------------------- */

  function startPolling() {
    stopPolling();
    const serial = ++state.pollSerial;
    const tick = async () => {
      try {
        await pollStatus();
      } catch (e) {  /* an odd document must not end the refreshing */
        showMessage($('ami-banner'), 'The status could not be shown (' + e.message + '). Retrying.');
      }
      if (state.loggedIn && serial === state.pollSerial) state.pollTimer = setTimeout(tick, POLL_MS);
    };
    tick();
  }

  function stopPolling() {
    state.pollSerial++;
    if (state.pollTimer) clearTimeout(state.pollTimer);
    state.pollTimer = null;
  }

  async function pollStatus() {
    const r = await api('GET', '/api/status');
    if (!state.loggedIn) return;
    const banner = $('ami-banner');
    if (r.data.ok && r.data.status) {
      /* A slow manager: the last status it gave, with a word saying so. */
      showMessage(banner, r.data.ami !== 'up' ? r.data.error || 'The status shown is not current.' : '');
      if (state.listsMissing) {
        state.listsMissing = false;
        showMessage($('audio-error'), '');
        loadSections();
        loadCatalogue();
      }
      renderStatus(r.data.status);
      const age = typeof r.data.age_s === 'number' ? r.data.age_s * 1000 : 0;
      $('status-updated').textContent = '(updated ' + new Date(Date.now() - age).toLocaleTimeString() + ')';
    } else if (r.status === 401) {
      /* leave() already showed the login */
    } else if (r.data.ami === 'down') {
      showMessage(banner, r.data.error || AMI_DOWN);
    } else {
      showMessage(banner, (r.data.error || 'The status is not available.') + ' Retrying.');
    }
  }

  function linkState(t) {
    if (t.disabled) return { text: 'commented out', cls: 'state-disabled' };
    if (t.connected) setHeldDown(t.section, false);
    const held = typeof t.held_down === 'boolean' ? t.held_down : (!t.connected && state.heldDown.has(t.section));
    if (held) return { text: 'held down', cls: 'state-held' };
    if (t.connected) return { text: 'connected', cls: 'state-connected' };
    if (t.live) return { text: 'down', cls: 'state-down' };
    return { text: 'idle (no call)', cls: 'state-idle' };
  }

  const rowIds = { n: 0, next() { return ++this.n; } };

  function makeTrunkRow(t) {
    const tr = el('tr', { 'data-section': t.section, 'data-disabled': t.disabled ? 'true' : 'false' });
    for (const name of ['section', 'endpoint', 'standing', 'link', 'nodes', 'filter']) {
      tr.appendChild(el('td', { class: 'cell-' + name }));
    }
    const control = el('td', { class: 'cell-control' });
    if (!t.disabled) {
      const id = 'settg-' + rowIds.next();
      control.appendChild(el('input', {
        id: id, class: 'settg-tg', type: 'text', inputmode: 'numeric', size: 8,
        placeholder: 'TG', 'aria-label': 'TG for ' + t.section,
      }));
      const buttons = [['settg', 'Set TG'], ['revert', 'Revert'], ['down', 'Down'], ['up', 'Up']];
      for (const [action, text] of buttons) {
        control.appendChild(el('button', {
          type: 'button', 'data-action': action, 'aria-label': text + ' ' + t.section,
        }, text));
      }
    }
    tr.appendChild(control);
    return tr;
  }

  function renderStatus(doc) {
    $('channel-count').textContent = String(doc.channels !== undefined ? doc.channels : '?');
    const talkers = Array.isArray(doc.talkers) ? doc.talkers : [];
    const talking = new Set(talkers.map((k) => k.section));

    /* Rows are kept across refreshes so a TG being typed survives. */
    const body = $('trunks-body');
    const old = new Map();
    for (const tr of Array.from(body.children)) old.set(tr.dataset.disabled + '|' + tr.dataset.section, tr);
    const rows = [];
    for (const t of Array.isArray(doc.trunks) ? doc.trunks : []) {
      const key = (t.disabled ? 'true' : 'false') + '|' + t.section;
      let tr = old.get(key);
      if (tr) old.delete(key); else tr = makeTrunkRow(t);
      const ls = linkState(t);
      tr.querySelector('.cell-section').textContent = t.section;
      tr.querySelector('.cell-endpoint').textContent = t.host + ':' + t.port;
      tr.querySelector('.cell-standing').textContent = t.standing ? 'standing' : 'dial-out';
      const link = tr.querySelector('.cell-link');
      link.textContent = ls.text;
      link.className = 'cell-link ' + ls.cls;
      tr.querySelector('.cell-nodes').textContent = String(t.nodes);
      tr.querySelector('.cell-filter').textContent = t.filter;
      tr.classList.toggle('talking', !t.disabled && talking.has(t.section));
      rows.push(tr);
    }
    /* File order, moving only rows out of place: a row taken out and put
     * back loses the focus of a TG box being typed into. */
    rows.forEach((tr, i) => {
      if (body.children[i] !== tr) body.insertBefore(tr, body.children[i] || null);
    });
    for (const tr of old.values()) tr.remove();

    const tbody = $('talkers-body');
    tbody.textContent = '';
    for (const k of talkers) {
      const dir = k.tx && k.rx ? 'tx + rx' : (k.tx ? 'tx' : 'rx');
      const tr = el('tr', { class: 'talking', 'data-section': k.section, 'data-tg': k.tg });
      tr.appendChild(el('td', {}, k.section));
      tr.appendChild(el('td', {}, String(k.tg)));
      tr.appendChild(el('td', {}, k.callsign));
      tr.appendChild(el('td', {}, dir));
      tbody.appendChild(tr);
    }
    $('no-talkers').hidden = talkers.length > 0;
  }

  async function linkAction(ev) {
    const button = ev.target.closest('button[data-action]');
    if (!button) return;
    const tr = button.closest('tr');
    const section = tr.dataset.section;
    const action = button.dataset.action;
    const body = { section: section, action: action };
    if (action === 'settg') body.tg = tr.querySelector('.settg-tg').value.trim();
    showMessage($('link-error'), '');
    button.disabled = true;
    const r = await api('POST', '/api/link', body);
    button.disabled = false;
    if (r.data.ok) {
      if (action === 'down') setHeldDown(section, true);
      if (action === 'up') setHeldDown(section, false);
      $('link-output').textContent = 'vesk ' + action + ' ' + section + (body.tg ? ' ' + body.tg : '') +
        ':\n' + (r.data.output || '(no answer)');
      pollStatus();
    } else {
      showMessage($('link-error'), r.data.error);
    }
  }

  /* ---- audio --------------------------------------------------------- */

  function numberField(dir, key, labelText, hint) {
    const id = dir + '-' + key;
    const p = el('p', { class: 'field' });
    p.appendChild(el('label', { for: id }, labelText));
    p.appendChild(el('input', { id: id, type: 'text', inputmode: 'decimal', size: 8, 'aria-describedby': id + '-hint' }));
    p.appendChild(el('span', { id: id + '-hint', class: 'quiet' }, hint));
    return p;
  }

  function checkField(dir, key, labelText) {
    const id = dir + '-' + key;
    const p = el('p', { class: 'field' });
    p.appendChild(el('input', { id: id, type: 'checkbox' }));
    p.appendChild(el('label', { for: id }, labelText));
    return p;
  }

  function buildAudioForm() {
    const host = $('audio-directions');
    for (const dir of DIRS) {
      const fs = el('fieldset', { id: 'audio-' + dir, class: 'direction' });
      fs.appendChild(el('legend', {}, DIR_TITLES[dir]));
      fs.appendChild(numberField(dir, 'gain', dir + ' gain (dB)', '−60 to +40'));
      fs.appendChild(checkField(dir, 'agc', dir + ' AGC on'));
      fs.appendChild(numberField(dir, 'agc-target', dir + ' AGC target', '0 to 32767 (0: 8000)'));
      fs.appendChild(numberField(dir, 'lim', dir + ' limiter ceiling (dBFS)', '−40 to +6; empty: the default'));
      fs.appendChild(checkField(dir, 'eq-on', dir + ' equaliser on'));
      const bands = el('div', { class: 'bands', role: 'group', 'aria-label': dir + ' equaliser bands' });
      BANDS.forEach((hz, i) => {
        const id = dir + '-eq-' + i;
        const b = el('div', { class: 'band' });
        b.appendChild(el('label', { for: id }, hz + ' Hz'));
        const input = el('input', {
          id: id, type: 'range', min: -24, max: 24, step: 0.5, value: 0,
          'aria-label': dir + ' equaliser ' + hz + ' Hz (dB)',
        });
        const out = el('output', { id: id + '-value', for: id }, '0 dB');
        input.addEventListener('input', () => { out.textContent = input.value + ' dB'; });
        b.appendChild(input);
        b.appendChild(out);
        bands.appendChild(b);
      });
      fs.appendChild(bands);

      const chain = el('div', { class: 'chain' });
      chain.appendChild(el('h4', {}, dir + ' LADSPA chain'));
      chain.appendChild(el('ol', { id: dir + '-ladspa', class: 'chain-list', 'aria-label': dir + ' LADSPA chain' }));
      const add = el('p', { class: 'field' });
      add.appendChild(el('label', { for: dir + '-ladspa-add-select' }, 'Plug-in'));
      add.appendChild(el('select', { id: dir + '-ladspa-add-select' }));
      add.appendChild(el('button', { type: 'button', id: dir + '-ladspa-add' }, 'Add'));
      chain.appendChild(add);
      fs.appendChild(chain);
      host.appendChild(fs);
    }
  }

  function pluginOf(label) {
    return state.catalogue.find((p) => p.label === label) || null;
  }

  function fillCatalogueSelects() {
    for (const dir of DIRS) {
      const sel = $(dir + '-ladspa-add-select');
      sel.textContent = '';
      for (const p of state.catalogue) sel.appendChild(el('option', { value: p.label }, p.name + ' (' + p.label + ')'));
      $(dir + '-ladspa-add').disabled = state.catalogue.length === 0;
    }
  }

  async function loadCatalogue() {
    const r = await api('GET', '/api/ladspa');
    if (r.data.ok && Array.isArray(r.data.catalogue)) {
      state.catalogue = r.data.catalogue;
    } else {
      state.catalogue = [];
      state.listsMissing = true;
      showMessage($('audio-error'), r.data.error || 'The plug-in catalogue is not available.');
    }
    fillCatalogueSelects();
    DIRS.forEach(renderChain);
  }

  async function loadSections() {
    const r = await api('GET', '/api/sections');
    const sel = $('audio-section');
    if (!r.data.ok || !Array.isArray(r.data.sections)) {
      state.listsMissing = true;
      showMessage($('audio-error'), r.data.error || 'The sections are not available.');
      return;
    }
    const keep = sel.value;
    sel.textContent = '';
    for (const s of r.data.sections) sel.appendChild(el('option', { value: s }, s));
    if (r.data.sections.includes(keep)) sel.value = keep;
    if (sel.value) loadAudio(sel.value);
  }

  function controlText(v) {
    return typeof v === 'number' ? String(v) : (v === undefined || v === null ? '' : String(v));
  }

  async function loadAudio(section) {
    const serial = ++state.audioSerial;
    const form = $('audio-directions');
    form.setAttribute('aria-busy', 'true');
    showMessage($('audio-error'), '');
    const r = await api('GET', '/api/audio?section=' + encodeURIComponent(section));
    if (serial !== state.audioSerial) return;  /* a later load (another pick) wins */
    form.setAttribute('aria-busy', 'false');
    if (!r.data.ok || !r.data.audio) {
      showMessage($('audio-error'), r.data.error || 'The audio settings are not available.');
      return;
    }
    form.dataset.section = section;
    for (const dir of DIRS) {
      const a = r.data.audio[dir] || {};
      $(dir + '-gain').value = controlText(a.gain !== undefined ? a.gain : 0);
      $(dir + '-agc').checked = !!a.agc;
      $(dir + '-agc-target').value = controlText(a.agc_target !== undefined ? a.agc_target : 0);
      $(dir + '-lim').value = controlText(a.lim_ceil_db);
      $(dir + '-eq-on').checked = !!a.eq_on;
      BANDS.forEach((hz, i) => {
        const v = Array.isArray(a.eq) && typeof a.eq[i] === 'number' ? a.eq[i] : 0;
        $(dir + '-eq-' + i).value = String(v);
        $(dir + '-eq-' + i + '-value').textContent = v + ' dB';
      });
      state.chains[dir] = (Array.isArray(a.ladspa) ? a.ladspa : []).map((e) => {
        const p = pluginOf(e.label);
        const given = Array.isArray(e.controls) ? e.controls : [];
        /* Values the file leaves out show the catalogue's default. */
        const n = p ? p.controls.length : given.length;
        const controls = [];
        for (let i = 0; i < n; i++) controls.push(controlText(i < given.length ? given[i] : p.controls[i].def));
        return { label: e.label, enabled: e.enabled !== false, controls: controls };
      });
      renderChain(dir);
    }
  }

  function renderChain(dir) {
    const list = $(dir + '-ladspa');
    list.textContent = '';
    const chain = state.chains[dir];
    chain.forEach((entry, i) => {
      const base = dir + '-ladspa-' + i;
      const p = pluginOf(entry.label);
      const li = el('li', { id: base, 'data-label': entry.label, class: entry.enabled ? '' : 'plugin-off' });
      const head = el('div', { class: 'plugin-head' });
      head.appendChild(el('span', { class: 'plugin-name' },
        (p ? p.name : entry.label) + ' (' + entry.label + ')' + (p ? '' : ' — not installed')));
      const en = el('input', { id: base + '-enabled', type: 'checkbox' });
      en.checked = entry.enabled;
      en.addEventListener('change', () => { entry.enabled = en.checked; li.classList.toggle('plugin-off', !en.checked); });
      head.appendChild(en);
      head.appendChild(el('label', { for: base + '-enabled' }, 'enabled'));
      const moves = [['up', '↑', 'Move up', -1], ['down', '↓', 'Move down', 1]];
      for (const [key, sign, text, delta] of moves) {
        const b = el('button', { type: 'button', id: base + '-' + key, 'aria-label': text + ' ' + entry.label }, sign);
        const j = i + delta;
        b.disabled = j < 0 || j >= chain.length;
        b.addEventListener('click', () => {
          [chain[i], chain[j]] = [chain[j], chain[i]];
          renderChain(dir);
        });
        head.appendChild(b);
      }
      const rm = el('button', { type: 'button', id: base + '-remove', 'aria-label': 'Remove ' + entry.label }, 'Remove');
      rm.addEventListener('click', () => { chain.splice(i, 1); renderChain(dir); });
      head.appendChild(rm);
      li.appendChild(head);

      entry.controls.forEach((value, j) => {
        const c = p && p.controls[j] ? p.controls[j] : { name: 'control ' + (j + 1), min: -Infinity, max: Infinity };
        const id = base + '-c' + j;
        const row = el('p', { class: 'field control' });
        if (c.toggled) {
          const box = el('input', { id: id, type: 'checkbox' });
          box.checked = Number(value) > 0;
          box.addEventListener('change', () => { entry.controls[j] = box.checked ? '1' : '0'; });
          row.appendChild(box);
          row.appendChild(el('label', { for: id }, c.name));
        } else {
          row.appendChild(el('label', { for: id }, c.name));
          const input = el('input', { id: id, type: 'text', inputmode: 'decimal', size: 8 });
          input.value = value;
          input.addEventListener('input', () => { entry.controls[j] = input.value; });
          row.appendChild(input);
          if (Number.isFinite(c.min)) {
            row.appendChild(el('span', { class: 'quiet' },
              c.min + ' to ' + c.max + (c.integer ? ', whole' : '') + '; default ' + c.def));
          }
        }
        li.appendChild(row);
      });
      list.appendChild(li);
    });
  }

  function addPlugin(dir) {
    const p = pluginOf($(dir + '-ladspa-add-select').value);
    if (!p) return;
    if (state.chains[dir].length >= 8) {
      showMessage($('audio-error'), 'A chain holds at most 8 plug-ins.');
      return;
    }
    state.chains[dir].push({ label: p.label, enabled: true, controls: p.controls.map((c) => controlText(c.def)) });
    renderChain(dir);
  }

  const DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

  /* A typed number as a JSON number; anything else goes as typed so the
   * server refuses it with its own message naming the field. */
  function typed(text, whenEmpty) {
    const t = String(text).trim();
    if (t === '') return whenEmpty;
    return DECIMAL.test(t) ? Number(t) : t;
  }

  /* The form as the API's audio object; throws one sentence for a plug-in
   * control outside the catalogue's range, before the server refuses it
   * with a 400 naming it. */
  function collectAudio() {
    const audio = {};
    for (const dir of DIRS) {
      const ladspa = state.chains[dir].map((entry) => {
        const p = pluginOf(entry.label);
        const controls = entry.controls.map((v, j) => {
          const n = typed(v, undefined);
          const c = p && p.controls[j];
          if (c && typeof n === 'number') {
            if (n < c.min || n > c.max) {
              throw new Error(dir + ' plug-in ' + entry.label + ': ' + c.name + ' must be from ' +
                c.min + ' to ' + c.max + '.');
            }
            if (c.integer && !Number.isInteger(n)) {
              throw new Error(dir + ' plug-in ' + entry.label + ': ' + c.name + ' must be a whole number.');
            }
          }
          return n === undefined ? (c ? c.def : 0) : n;
        });
        return { label: entry.label, enabled: entry.enabled, controls: controls };
      });
      audio[dir] = {
        gain: typed($(dir + '-gain').value, 0),
        agc: $(dir + '-agc').checked ? 1 : 0,
        agc_target: typed($(dir + '-agc-target').value, 0),
        lim_ceil_db: typed($(dir + '-lim').value, null),
        eq_on: $(dir + '-eq-on').checked ? 1 : 0,
        eq: BANDS.map((hz, i) => Number($(dir + '-eq-' + i).value)),
        ladspa: ladspa,
      };
    }
    return audio;
  }

  function audioRequest() {
    showMessage($('audio-error'), '');
    const section = $('audio-section').value;
    if (!section) {
      showMessage($('audio-error'), 'Pick a section first.');
      return null;
    }
    try {
      return { section: section, audio: collectAudio() };
    } catch (e) {
      showMessage($('audio-error'), e.message);
      return null;
    }
  }

  function stopPreviewTimers() {
    if (state.keepaliveTimer) clearInterval(state.keepaliveTimer);
    if (state.countdownTimer) clearInterval(state.countdownTimer);
    state.keepaliveTimer = null;
    state.countdownTimer = null;
    state.preview = null;
  }

  function showCountdown() {
    const p = state.preview;
    if (!p) return;
    const left = Math.max(0, Math.ceil(p.lapsesIn - (Date.now() - p.sentAt) / 1000));
    if (left > 0) {
      $('preview-countdown').textContent = 'Preview on [' + p.section + '] lapses in ' + left + ' s' +
        (state.keepaliveTimer ? ' (renewed every ' + KEEPALIVE_MS / 1000 + ' s while this page is open)' : '');
    } else {
      $('preview-countdown').textContent = 'Preview on [' + p.section + '] has lapsed.';
      stopPreviewTimers();
    }
  }

  async function sendPreview(body) {
    const r = await api('POST', '/api/eq/preview', body);
    if (!r.data.ok) {
      showMessage($('audio-error'), r.data.error);
      if (state.keepaliveTimer) clearInterval(state.keepaliveTimer);
      state.keepaliveTimer = null;
      showCountdown();
      return false;
    }
    $('audio-output').textContent = r.data.output || '';
    if (!state.preview || state.preview.body !== body) return true;  /* superseded meanwhile */
    state.preview.sentAt = Date.now();
    state.preview.lapsesIn = typeof r.data.lapses_in === 'number' ? r.data.lapses_in : DEFAULT_LAPSE_S;
    showCountdown();
    return true;
  }

  async function preview() {
    const body = audioRequest();
    if (!body) return;
    stopPreviewTimers();
    state.preview = { section: body.section, body: body, sentAt: Date.now(), lapsesIn: DEFAULT_LAPSE_S };
    if (!(await sendPreview(body))) {
      stopPreviewTimers();
      $('preview-countdown').textContent = '';
      return;
    }
    if (state.preview && state.preview.body === body) {
      state.keepaliveTimer = setInterval(() => sendPreview(body), KEEPALIVE_MS);
      state.countdownTimer = setInterval(showCountdown, 1000);
      showCountdown();
    }
  }

  async function clearPreview() {
    showMessage($('audio-error'), '');
    const section = state.preview ? state.preview.section : $('audio-section').value;
    const r = await api('POST', '/api/eq/clear', { section: section });
    if (r.data.ok) {
      stopPreviewTimers();
      $('preview-countdown').textContent = '';
      $('audio-output').textContent = r.data.output || '';
    } else {
      showMessage($('audio-error'), r.data.error);
    }
  }

  async function save() {
    const body = audioRequest();
    if (!body) return;
    const r = await api('POST', '/api/eq/save', body);
    if (r.data.ok) {
      $('audio-output').textContent = 'Saved the audio settings of [' + body.section + '] into vesk.conf; ' +
        'the previous file is kept as ' + (r.data.backup || '(no backup named)') + '. The next call uses them.';
    } else {
      showMessage($('audio-error'), r.data.error);
    }
  }

  /* ---- wiring -------------------------------------------------------- */

  function wire() {
    $('login-form').addEventListener('submit', login);
    $('logout').addEventListener('click', logout);
    $('nav-status').addEventListener('click', () => showView('status'));
    $('nav-audio').addEventListener('click', () => showView('audio'));
    $('trunks-body').addEventListener('click', linkAction);
    $('audio-section').addEventListener('change', () => loadAudio($('audio-section').value));
    for (const dir of DIRS) $(dir + '-ladspa-add').addEventListener('click', () => addPlugin(dir));
    $('eq-preview').addEventListener('click', preview);
    $('eq-clear').addEventListener('click', clearPreview);
    $('eq-save').addEventListener('click', save);
  }

  document.addEventListener('DOMContentLoaded', start);
})();
