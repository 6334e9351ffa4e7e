// End-to-end test of the generated pages in headless Chromium.
//
//   node frames.test.mjs PATH/TO/gedframes [--screenshot FILE] [--gedcom-dir DIR] [--gedgen PATH]
//
// Converts the bundled sample, the fixtures in fixtures/ (and, when present, the real-world files
// from the shared GEDCOM folder) with the real program, opens each main page from
// a file:// URL and from a small HTTP server on 127.0.0.1, and checks what a reader
// sees and clicks: the four frames and their layout, the links between them, that
// markup in the GEDCOM data stays text, that the text of a file in each character
// set shows as the file means it, and that no link of a real-world file goes
// nowhere but those to records the file lacks. A site (--site) of a tree of
// 5,000 persons made by gedgen (beside the program, or --gedgen PATH) is
// walked as a reader walks it: a letter, a name, the person's family, a
// relative, each in the part that holds it; and a private person's record
// (--living=private, in both forms of the pages) shows its names as Living,
// its sex and its family links, and nothing else. One line per check, then
// "N passed, N failed". Exit status 0 when all passed, 1 on any failure, 77 when the
// browser or playwright-core is missing outside CI (CI=true makes that a failure).
//
// Settings from the environment:
//   GEDFRAMES_CHROMIUM    the browser to drive (default: chromium found on PATH)
//   GEDFRAMES_GEDCOM_DIR  the real-world GEDCOM folder (default: --gedcom-dir DIR,
//                         else ../shared/gedcom beside the repository)

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { chromiumPath as findChromium, launchOptions } from './chromium.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, '..', '..');
const FIXTURES = path.join(HERE, 'fixtures');
const SAMPLE = path.join(REPO, 'samples', 'family.ged');
const IN_CI = process.env.CI === 'true';
const SKIP = 77;

const FRAMES = [
  // name, page suffix, document title, column, row
  { name: 'Personen', page: 'per', title: 'Persons', col: 0, row: 0 },
  { name: 'Namen', page: 'nam', title: 'Names', col: 0, row: 1 },
  { name: 'Huwelijken', page: 'huw', title: 'Marriages', col: 1, row: 0 },
  { name: 'Uitleg', page: 'exp', title: 'Description', col: 1, row: 1 },
];
const VIEWPORT = { width: 1280, height: 800 };
// Fails a wait that never ends (a click that does nothing); no check is timed.
const GUARD_MS = 20000;

// The real-world files whose names are clicked; every real-world file gets
// the check of its links.
const REAL_FILES = ['royal92.ged', 'Simpsons.ged', 'allged.ged', 'pres2020.ged'];
const REAL_SAMPLE = 6;

// The character-set fixtures and the text each frame must show. Every file
// holds the same family: a woman with her birth place, a man, and their family
// with its marriage place and a note.
const family = (woman, man, birthPlace, marriagePlace, note) => ({
  Personen: [woman, birthPlace, man],
  Huwelijken: [marriagePlace, note],
  Namen: [woman, man],
});
const UTF8_TEXT = family('Anežka /Zelníčková/', 'Пётр /Иванов/', 'Łódź', 'Κρήτη', '🌳 Stammbaum ✓ 漢字');
// Cyrillic, a character above U+FFFF, and Ċ (U+010A) and č (U+010D), whose
// UTF-16 code units hold the bytes of LF and CR.
const UTF16_TEXT = family('Екатерина /Zelníčková/', 'Ġorġ /Ċirkewwa/', 'Москва', 'Київ', '🌳 𝔊 дерево');
const CHARSETS = [
  // Each letter composed with the marks that stand before it in the file.
  ['charset-ansel.ged', 'ANSL', 'ANSEL with diacritics',
    family('Anežka /Zelníčková/', 'Søren /Ångström/', 'Łódź', 'Dvořák-Straße, Bùi Thị Xuân', 'Æbeltoft © £ ¿ ǘ ơ ß € □')],
  ['charset-utf16le-bom.ged', 'U6LM', 'UTF-16LE with a byte order mark', UTF16_TEXT],
  ['charset-utf16le.ged', 'U6LE', 'UTF-16LE without a mark', UTF16_TEXT],
  ['charset-utf16be-bom.ged', 'U6BM', 'UTF-16BE with a byte order mark', UTF16_TEXT],
  ['charset-utf16be.ged', 'U6BE', 'UTF-16BE without a mark', UTF16_TEXT],
  ['charset-windows1252.ged', 'W252', 'windows-1252 (CHAR ANSI)',
    family('Zoë /Müller/', 'François /Lefèvre/', 'Köln', 'São Paulo – Œiras', '€ 5 ‰ “quoted” ©')],
  ['charset-utf8.ged', 'UTF8', 'UTF-8 without a mark', UTF8_TEXT],
  ['charset-utf8-bom.ged', 'U8BM', 'UTF-8 with a byte order mark', UTF8_TEXT],
  // A line that is not UTF-8 is read as windows-1252, whole; the one line that
  // is UTF-8 (the marriage place) stays so.
  ['charset-ascii-over-windows1250.ged', 'A250', 'CHAR ASCII over windows-1250 bytes',
    family('Anežka /Zelníèková/', 'Tomáš /Dvoøák/', 'Plzeò', 'Brno, Česká republika', 'plain ASCII text')],
  // The same misstatement in Slovenian, read as the file says and as the user
  // chooses (the command form, `--charset`).
  ['charset-ascii-over-windows1250-sl.ged', 'SL52', 'Slovenian, CHAR ASCII over windows-1250 bytes',
    family('Marija /Kovaèiè/', 'Jože /Žagar/', 'Škofja Loka', 'Èrnomelj', 'oèe, mati in hèi')],
  ['charset-ascii-over-windows1250-sl.ged', 'SL50', 'Slovenian, read with --charset WINDOWS-1250',
    family('Marija /Kovačič/', 'Jože /Žagar/', 'Škofja Loka', 'Črnomelj', 'oče, mati in hči'),
    ['--charset', 'WINDOWS-1250']],
].map(([file, id, what, text, options]) => ({ file, id, what, text, options }));

// ---------------------------------------------------------------------------
// Reporting

let passed = 0;
let failed = 0;
let skipped = 0;

class CheckFailure extends Error {}
const fail = (msg) => {
  throw new CheckFailure(msg);
};

async function check(name, body) {
  try {
    const note = await body();
    passed++;
    console.log(`ok - ${name}${note ? ` (${note})` : ''}`);
    return true;
  } catch (e) {
    failed++;
    const msg = e instanceof CheckFailure ? e.message : `${e.name}: ${e.message.split('\n')[0]}`;
    console.log(`FAIL - ${name}: ${msg}`);
    return false;
  }
}

// A scenario that cannot go on (a frame it needs is missing, say) counts as one
// more failure; the other scenarios still run and the summary is printed.
async function scenario(name, body) {
  try {
    await body();
  } catch (e) {
    failed++;
    const msg = e instanceof CheckFailure ? e.message : `${e.name}: ${e.message.split('\n')[0]}`;
    console.log(`FAIL - ${name}: cannot go on: ${msg}`);
  }
}

function skip(name, why) {
  skipped++;
  console.log(`skip - ${name}: ${why}`);
}

function finish() {
  console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
  process.exit(failed ? 1 : 0);
}

// Something the test needs is missing: a skip on a user's machine, a failure in CI.
function missing(what, why) {
  if (IN_CI) {
    failed++;
    console.log(`FAIL - ${what}: ${why} (required when CI=true)`);
    finish();
  }
  console.log(`SKIP: ${what}: ${why}`);
  console.log(`0 passed, 0 failed, 1 skipped`);
  process.exit(SKIP);
}

// ---------------------------------------------------------------------------
// Command line and tools

const argv = process.argv.slice(2);
let screenshotPath = null;
let gedcomDirArg = null;
let gedgenArg = null;
const positional = [];
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--screenshot') screenshotPath = path.resolve(argv[++i] ?? '');
  else if (argv[i] === '--gedcom-dir') gedcomDirArg = path.resolve(argv[++i] ?? '');
  else if (argv[i] === '--gedgen') gedgenArg = path.resolve(argv[++i] ?? '');
  else positional.push(argv[i]);
}
if (positional.length !== 1) {
  console.error('usage: node frames.test.mjs PATH/TO/gedframes [--screenshot FILE] [--gedcom-dir DIR] [--gedgen PATH]');
  process.exit(2);
}
const GEDFRAMES = path.resolve(positional[0]);
const GEDGEN = gedgenArg ?? path.join(path.dirname(GEDFRAMES), 'gedgen');
if (!fs.existsSync(GEDFRAMES)) {
  console.log(`FAIL - program: ${GEDFRAMES} does not exist (build it first)`);
  failed++;
  finish();
}

const chromiumPath = findChromium();
if (!chromiumPath || !fs.existsSync(chromiumPath)) {
  missing(
    'Chromium',
    process.env.GEDFRAMES_CHROMIUM
      ? `GEDFRAMES_CHROMIUM=${process.env.GEDFRAMES_CHROMIUM} does not exist`
      : 'no chromium on PATH (install it, e.g. apt-get install chromium, or set GEDFRAMES_CHROMIUM)',
  );
}

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  missing('playwright-core', `cannot load it (run "npm ci" in ${HERE}): ${e.message.split('\n')[0]}`);
}

// ---------------------------------------------------------------------------
// GEDCOM reading, as the converter reads and splits lines, to know what to expect

function readGedcom(file) {
  let text = fs.readFileSync(file).toString('latin1').replace(/\0/g, '');
  const ctrlZ = text.indexOf('\x1a');
  if (ctrlZ >= 0) text = text.slice(0, ctrlZ);
  const records = []; // level-0 records with an identifier: { id, indi }
  const names = []; // every NAME line that gets a names-page entry: { record, indi, text }
  let started = false;
  let indi = false;
  let current = '';
  for (const physical of text.split(/\r\n|\n\r|\r|\n/)) {
    const line = physical.replace(/^[ \t]+/, ''); // indentation is skipped
    if (!/^[0-9]/.test(line)) continue;
    const level = Number(line[0]);
    const from = line[1] === ' ' ? 2 : 1;
    let end = line.indexOf(' ', from);
    if (end < 0) end = line.length;
    const tag = line.slice(from, end);
    const value = line.slice(end).replace(/^ +/, '');
    if (tag === 'TRLR') break;
    if (tag.startsWith('@')) {
      started = true;
      indi = value.replace(/ +$/, '') === 'INDI';
      if (level === 0) records.push({ id: tag, indi, type: value.replace(/ +$/, '') });
    }
    if (!started) continue;
    if (level === 0) current = tag;
    else if (tag === 'NAME') names.push({ record: current, indi, text: value });
  }
  return { records, names };
}

// ---------------------------------------------------------------------------
// Converting

const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'gedframes-browser-'));

// `answers` are the identifier answers typed, one a line; by default the
// identifier itself.
function convert(gedcom, id, answers = [id]) {
  const input = Buffer.from(`${gedcom}\n${answers.join('\n')}\n`, 'utf8');
  const r = spawnSync(GEDFRAMES, [], { cwd: WORK, input, encoding: 'latin1' });
  if (r.error) fail(`cannot run ${GEDFRAMES}: ${r.error.message}`);
  if (r.status !== 0) fail(`exit status ${r.status}; console: ${JSON.stringify(r.stdout.slice(-300))}`);
  expectPages(id);
}

// The command form, with its options before FILE and ID.
function convertCommand(gedcom, id, options) {
  const r = spawnSync(GEDFRAMES, [...options, '-q', '-o', WORK, gedcom, id], { encoding: 'latin1' });
  if (r.error) fail(`cannot run ${GEDFRAMES}: ${r.error.message}`);
  if (r.status !== 0) fail(`exit status ${r.status}; standard error: ${JSON.stringify(r.stderr.slice(-300))}`);
  expectPages(id);
}

function expectPages(id) {
  for (const f of FRAMES.map((x) => x.page).concat('mai')) {
    if (!fs.existsSync(path.join(WORK, `${id}_${f}.htm`))) fail(`${id}_${f}.htm was not written`);
  }
}

const unescapeHtml = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');

// Of a site in WORK: each record by its anchor, with the part that holds it,
// its place in that part and the links it holds to records.
function siteRecords(id) {
  const records = new Map();
  const parts = fs.readdirSync(WORK).filter((n) => n.startsWith(`${id}_per`) || n.startsWith(`${id}_huw`));
  for (const page of parts) {
    const chunks = fs.readFileSync(path.join(WORK, page), 'utf8').split('<A NAME="').slice(1);
    chunks.forEach((chunk, index) => {
      const links = [...chunk.matchAll(/<A HREF="([^"#]*)#([^"]*)" TARGET="([^"]*)">([^<]*)<\/A>/g)].map((m) => ({
        file: decodeURIComponent(unescapeHtml(m[1])),
        fragment: decodeHash(unescapeHtml(m[2])),
        target: m[3],
        text: unescapeHtml(m[4]),
      }));
      records.set(unescapeHtml(chunk.slice(0, chunk.indexOf('"'))), { page, index, links });
    });
  }
  return records;
}

// ---------------------------------------------------------------------------
// Code run inside a frame (serialised by Playwright, so self-contained)

function inFrameAnchor(name) {
  const a = [...document.querySelectorAll('a[name]')].find((x) => x.getAttribute('name') === name);
  if (!a) return null;
  const r = a.getBoundingClientRect();
  return { top: r.top, viewHeight: innerHeight, docHeight: document.documentElement.scrollHeight };
}

// Scrolls the frame so that the anchor is out of view, if the page is long enough.
function inFrameScrollAway(name) {
  const a = [...document.querySelectorAll('a[name]')].find((x) => x.getAttribute('name') === name);
  if (!a) return;
  const y = a.getBoundingClientRect().top + scrollY;
  scrollTo(0, y >= innerHeight ? 0 : document.documentElement.scrollHeight);
}

// The index in document.links of the link in the record `record` whose fragment
// names `fragment`; -1 when there is none.
function inFrameLinkInRecord({ record, fragment }) {
  const anchors = [...document.querySelectorAll('a[name]')];
  const i = anchors.findIndex((x) => x.getAttribute('name') === record);
  if (i < 0) return -1;
  const after = (a, b) => a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING;
  const links = [...document.links];
  return links.findIndex((l) => {
    let f;
    try {
      f = decodeURIComponent(l.hash.slice(1));
    } catch {
      return false;
    }
    return f === fragment && after(anchors[i], l) && (!anchors[i + 1] || after(l, anchors[i + 1]));
  });
}

// The text of one record: from its anchor up to the next anchor.
function inFrameRecordText(name) {
  const anchors = [...document.querySelectorAll('a[name]')];
  const i = anchors.findIndex((x) => x.getAttribute('name') === name);
  if (i < 0) return null;
  const r = document.createRange();
  r.setStartAfter(anchors[i]);
  if (anchors[i + 1]) r.setEndBefore(anchors[i + 1]);
  else r.setEndAfter(document.body.lastChild);
  return r.toString();
}

function inFrameLinks() {
  return [...document.links].map((l) => {
    let fragment = null;
    try {
      fragment = decodeURIComponent(l.hash.slice(1));
    } catch {
      // left null: an undecodable fragment names no anchor
    }
    let file = l.pathname.split('/').pop();
    try {
      file = decodeURIComponent(file);
    } catch {
      // left as it stands
    }
    return { file, fragment, target: l.target, text: l.textContent };
  });
}

// The index in document.links of the first link to the page `file` (its
// last path segment, decoded) with the fragment `fragment` (null: none);
// -1 when there is none.
function inFrameLinkTo({ file, fragment }) {
  return [...document.links].findIndex((l) => {
    try {
      const f = l.hash ? decodeURIComponent(l.hash.slice(1)) : null;
      return decodeURIComponent(l.pathname.split('/').pop()) === file && f === fragment;
    } catch {
      return false;
    }
  });
}

function inFrameAnchorNames() {
  return [...document.querySelectorAll('a[name]')].map((a) => a.getAttribute('name'));
}

// Everything in the document that could run script or did not come from the
// page templates: elements outside the templates' vocabulary, on* attributes,
// javascript: URLs. Then every element gets a mouseover, so that a handler
// that slipped through would open its dialog.
function inFrameMarkupProblems() {
  const vocabulary = new Set(['HTML', 'META', 'HEAD', 'TITLE', 'BODY', 'BASE', 'H5', 'H6', 'FONT', 'BOLD', 'HR', 'A', 'BR', 'LR', 'FRAMESET', 'FRAME']);
  const found = [];
  for (const el of document.querySelectorAll('*')) {
    if (!vocabulary.has(el.tagName)) found.push(`<${el.tagName}> element`);
    for (const at of el.attributes) {
      if (/^on/i.test(at.name)) found.push(`${at.name} attribute on <${el.tagName}>`);
      if (/^(href|src|action)$/i.test(at.name) && /^\s*javascript:/i.test(at.value)) found.push(`javascript: URL in <${el.tagName} ${at.name}>`);
    }
  }
  for (const el of document.querySelectorAll('*')) el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
  return found;
}

function inFrameCharacterSet() {
  return document.characterSet;
}

function inFrameText() {
  return document.body ? document.body.textContent.replace(/\s+/g, ' ') : '';
}

// ---------------------------------------------------------------------------
// Browser session helpers

const browserData = fs.mkdtempSync(path.join(os.tmpdir(), 'gedframes-chromium-'));

async function launch() {
  return chromium.launch(launchOptions(chromiumPath, browserData));
}

// One browser window showing one main page, with what happened in it recorded.
class Session {
  constructor(browser, base, id) {
    this.browser = browser;
    this.base = base;
    this.id = id;
    this.dialogs = [];
    this.popups = 0;
  }

  async open() {
    this.context = await this.browser.newContext({ viewport: VIEWPORT });
    this.context.on('page', () => this.popups++);
    this.page = await this.context.newPage();
    this.page.on('dialog', (d) => {
      this.dialogs.push(`${d.type()}(${JSON.stringify(d.message())})`);
      d.dismiss().catch(() => {});
    });
    this.popups = 0;
    this.navListeners = new Set();
    this.page.on('framenavigated', (f) => {
      for (const l of this.navListeners) l(f);
    });
    await this.page.goto(`${this.base}${encodeURIComponent(this.id)}_mai.htm`, { waitUntil: 'load' });
    return this;
  }

  frame(name) {
    const f = this.page.frame({ name });
    if (!f) fail(`there is no frame named ${name}`);
    return f;
  }

  async close() {
    await this.context?.close();
  }

  // Clicks the link `handle` in frame `from` and expects frame `to` to scroll to
  // the anchor `fragment`, with nothing else navigating and no window opening.
  async follow(from, handle, to, fragment) {
    const source = this.frame(from);
    const target = this.frame(to);
    if (!(await target.evaluate(inFrameAnchor, fragment))) fail(`${to} has no anchor ${fragment}`);
    await target.evaluate(inFrameScrollAway, fragment);
    const before = await target.evaluate(inFrameAnchor, fragment);
    if (before.top >= -1 && before.top < before.viewHeight) {
      fail(`${fragment} is in view before the click (page ${before.docHeight}px, frame ${before.viewHeight}px): the fixture is too short`);
    }
    const token = `t${Math.random()}`;
    const urls = {};
    for (const f of FRAMES) {
      const fr = this.frame(f.name);
      await fr.evaluate((t) => {
        window.__gedframesToken = t;
      }, token);
      urls[f.name] = fr.url();
    }
    const targetBefore = await target.evaluate(() => location.href);
    if (decodeHash(new URL(targetBefore).hash) === fragment) fail(`${to} already shows #${fragment}: pick another link`);
    const popupsBefore = this.popups;

    let stray = null;
    let settle;
    const other = new Promise((resolve) => {
      settle = resolve;
    });
    const onNav = (f) => {
      if (f !== target) {
        stray = `frame ${f.name() || '(main)'} navigated to ${f.url()}`;
        settle();
      }
    };
    const onPopup = () => {
      stray = `a new window opened`;
      settle();
    };
    this.navListeners.add(onNav);
    this.context.on('page', onPopup);
    try {
      await handle.click();
      const moved = target
        .waitForFunction((b) => location.href !== b, targetBefore, { timeout: GUARD_MS })
        .then(() => true, () => false);
      const done = await Promise.race([moved, other.then(() => 'stray')]);
      if (stray) fail(stray);
      if (!done) fail(`${to} did not move within ${GUARD_MS / 1000} s`);
    } finally {
      this.navListeners.delete(onNav);
      this.context.off('page', onPopup);
    }
    if (this.popups !== popupsBefore) fail('a new window opened');
    const after = await target.evaluate(() => location.href);
    const shown = decodeHash(new URL(after).hash);
    if (shown !== fragment) fail(`${to} went to ${after}, not #${fragment}`);
    if (after.split('#')[0] !== targetBefore.split('#')[0]) fail(`${to} loaded another page: ${after}`);
    for (const f of FRAMES) {
      const fr = this.frame(f.name);
      const still = await fr.evaluate(() => window.__gedframesToken);
      if (still !== token) fail(`frame ${f.name} was reloaded`);
      if (f.name !== to && fr.url() !== urls[f.name]) fail(`frame ${f.name} moved to ${fr.url()}`);
    }
    const pos = await target.evaluate(inFrameAnchor, fragment);
    if (!(pos.top >= -1 && pos.top < pos.viewHeight)) fail(`${fragment} is not in view in ${to} (top ${pos.top}px of ${pos.viewHeight}px)`);
    if (from !== to && source.url() !== urls[from]) fail(`the clicked frame ${from} moved to ${source.url()}`);
    return `${from} -> ${to} #${fragment}, anchor at ${Math.round(pos.top)}px, was at ${Math.round(before.top)}px`;
  }

  // Clicks the link `handle` in frame `from` and expects frame `to` to load
  // the page `file`, scrolled to the anchor `fragment` (null: the page's
  // top), with no other frame moving and no window opening.
  async load(from, handle, to, file, fragment) {
    const target = this.frame(to);
    const urls = Object.fromEntries(FRAMES.map((f) => [f.name, this.frame(f.name).url()]));
    const popupsBefore = this.popups;
    const shows = (url) => decodeURIComponent(url.pathname.split('/').pop()) === file &&
      (fragment === null ? url.hash === '' : decodeHash(url.hash) === fragment);
    await handle.click();
    try {
      await target.waitForURL(shows, { timeout: GUARD_MS, waitUntil: 'load' });
    } catch {
      fail(`${to} shows ${target.url()}, not ${file}${fragment === null ? '' : `#${fragment}`}, ${GUARD_MS / 1000} s after the click`);
    }
    if (this.popups !== popupsBefore) fail('a new window opened');
    for (const f of FRAMES) {
      if (f.name !== to && this.frame(f.name).url() !== urls[f.name]) fail(`frame ${f.name} moved to ${this.frame(f.name).url()}`);
    }
    const title = await target.evaluate(() => document.title);
    if (title !== FRAMES.find((f) => f.name === to).title) fail(`${to} shows a page titled "${title}"`);
    if (fragment === null) return `${from} -> ${to} ${file}`;
    const pos = await target.evaluate(inFrameAnchor, fragment);
    if (!pos) fail(`${file} has no anchor ${fragment}`);
    if (!(pos.top >= -1 && pos.top < pos.viewHeight)) fail(`${fragment} is not in view in ${to} (top ${pos.top}px of ${pos.viewHeight}px)`);
    const scrolled = await target.evaluate(() => scrollY);
    return `${from} -> ${to} ${file}#${fragment}, anchor at ${Math.round(pos.top)}px, page scrolled ${Math.round(scrolled)}px`;
  }

  // The link of frame `from` to the page `file` and the anchor `fragment`.
  async linkTo(from, file, fragment = null) {
    const fr = this.frame(from);
    const i = await fr.evaluate(inFrameLinkTo, { file, fragment });
    if (i < 0) fail(`no link to ${file}${fragment === null ? '' : `#${fragment}`} in ${from}`);
    return (await fr.evaluateHandle((n) => document.links[n], i)).asElement();
  }

  // The link in record `record` of frame `from` whose fragment is `fragment`.
  async linkInRecord(from, record, fragment) {
    const fr = this.frame(from);
    const i = await fr.evaluate(inFrameLinkInRecord, { record, fragment });
    if (i < 0) fail(`no link to #${fragment} in record ${record} of ${from}`);
    return (await fr.evaluateHandle((n) => document.links[n], i)).asElement();
  }

  // The n-th link of the names frame.
  async nameLink(n) {
    return (await this.frame('Namen').evaluateHandle((k) => document.links[k], n)).asElement();
  }
}

function decodeHash(hash) {
  try {
    return decodeURIComponent(hash.replace(/^#/, ''));
  } catch {
    return hash;
  }
}

// ---------------------------------------------------------------------------
// Checks shared by every converted file

async function checkFrames(s, label) {
  await check(`${label}: four frames named Personen, Namen, Huwelijken, Uitleg in that order, each showing its page`, async () => {
    const declared = await s.page.evaluate(() => [...document.querySelectorAll('frame')].map((f) => f.getAttribute('name')));
    const want = FRAMES.map((f) => f.name);
    if (JSON.stringify(declared) !== JSON.stringify(want)) fail(`frames are ${JSON.stringify(declared)}, want ${JSON.stringify(want)}`);
    for (const f of FRAMES) {
      const fr = s.frame(f.name);
      const file = decodeURIComponent(new URL(fr.url()).pathname.split('/').pop());
      if (file !== `${s.id}_${f.page}.htm`) fail(`${f.name} shows ${file}, want ${s.id}_${f.page}.htm`);
      const title = await fr.evaluate(() => document.title);
      if (title !== f.title) fail(`${f.name} has the title "${title}", want "${f.title}"`);
    }
  });
}

async function checkLayout(s, label) {
  await check(`${label}: two equal columns of two equal rows, each frame filling its quarter`, async () => {
    const W = VIEWPORT.width;
    const H = VIEWPORT.height;
    const box = {};
    for (const f of FRAMES) {
      box[f.name] = await (await s.frame(f.name).frameElement()).boundingBox();
      const inner = await s.frame(f.name).evaluate(() => [innerWidth, innerHeight]);
      if (!box[f.name] || inner[0] < W / 2 - 8 || inner[1] < H / 2 - 8) {
        fail(`${f.name} shows only ${inner[0]}x${inner[1]}px of a ${W}x${H} window`);
      }
    }
    const near = (a, b) => Math.abs(a - b) <= 8;
    const shown = () => FRAMES.map((f) => `${f.name} ${Math.round(box[f.name].x)},${Math.round(box[f.name].y)} ${Math.round(box[f.name].width)}x${Math.round(box[f.name].height)}`).join('; ');
    for (const f of FRAMES) {
      const b = box[f.name];
      if (!near(b.x, (f.col * W) / 2) || !near(b.y, (f.row * H) / 2) || !near(b.width, W / 2) || !near(b.height, H / 2)) {
        fail(`${f.name} is not the ${f.row ? 'bottom' : 'top'} ${f.col ? 'right' : 'left'} quarter: ${shown()}`);
      }
    }
    const widths = FRAMES.map((f) => box[f.name].width);
    const heights = FRAMES.map((f) => box[f.name].height);
    if (Math.max(...widths) - Math.min(...widths) > 1 || Math.max(...heights) - Math.min(...heights) > 1) fail(`quarters differ in size: ${shown()}`);
    return `${Math.round(widths[0])}x${Math.round(heights[0])} each`;
  });
}

// Every individual is in the persons frame, every other record in the marriages
// frame, and every name of an individual links to its record's anchor.
async function checkRecords(s, label, ged) {
  const per = new Set(await s.frame('Personen').evaluate(inFrameAnchorNames));
  const huw = new Set(await s.frame('Huwelijken').evaluate(inFrameAnchorNames));
  const people = ged.records.filter((r) => r.indi);
  const others = ged.records.filter((r) => !r.indi);
  await check(`${label}: all ${people.length} individuals in Personen, the ${others.length} other records in Huwelijken`, async () => {
    const lostPeople = people.filter((r) => !per.has(r.id) || huw.has(r.id)).map((r) => r.id);
    const lostOthers = others.filter((r) => !huw.has(r.id) || per.has(r.id)).map((r) => r.id);
    if (lostPeople.length) fail(`individuals not (only) in Personen: ${lostPeople.slice(0, 5).join(' ')}${lostPeople.length > 5 ? ' ...' : ''}`);
    if (lostOthers.length) fail(`records not (only) in Huwelijken: ${lostOthers.slice(0, 5).join(' ')}${lostOthers.length > 5 ? ' ...' : ''}`);
  });
  await check(`${label}: one Namen link per NAME line, each pointing at its record's anchor, in Personen for an individual, in Huwelijken for any other record`, async () => {
    const links = await s.frame('Namen').evaluate(inFrameLinks);
    if (links.length !== ged.names.length) fail(`${links.length} links for ${ged.names.length} NAME lines`);
    const bad = [];
    ged.names.forEach((n, i) => {
      const l = links[i];
      const [page, frame, anchors] = n.indi ? ['per', 'Personen', per] : ['huw', 'Huwelijken', huw];
      if (l.file !== `${s.id}_${page}.htm` || l.target !== frame) bad.push(`link ${i + 1} goes to ${l.file} in ${l.target}, want ${s.id}_${page}.htm in ${frame}`);
      else if (l.fragment !== n.record || !anchors.has(l.fragment)) bad.push(`link ${i + 1} "${l.text}" to #${l.fragment}, want #${n.record}`);
    });
    if (bad.length) fail(`${bad.length} wrong: ${bad.slice(0, 3).join('; ')}`);
    return `${links.length} links`;
  });
}

// Clicks the n-th name link and checks that Personen lands on a record that
// holds that name.
async function checkNameClick(s, label, ged, n) {
  const want = ged.names[n];
  await check(`${label}: Namen link ${n + 1} (${JSON.stringify(want.text.trim())}) lands on ${want.record} in Personen`, async () => {
    const link = await s.nameLink(n);
    if (!link) fail(`Namen has no link ${n + 1}`);
    const text = (await link.textContent()).replace(/\s+/g, ' ').trim();
    const note = await s.follow('Namen', link, 'Personen', want.record);
    const record = (await s.frame('Personen').evaluate(inFrameRecordText, want.record)).replace(/\s+/g, ' ').trim();
    const header = want.record.replace(/@/g, '');
    if (!record.startsWith(header)) fail(`the record shown begins "${record.slice(0, 40)}", not "${header}"`);
    if (!record.includes(text)) fail(`the record shown does not hold the name "${text}"`);
    return note;
  });
}

// What no frame may hold when the data carries markup. Returns the problems.
async function markupProblems(s) {
  const found = [];
  for (const f of [s.page.mainFrame(), ...FRAMES.map((x) => s.frame(x.name))]) {
    for (const p of await f.evaluate(inFrameMarkupProblems)) found.push(`${f.name() || 'main page'}: ${p}`);
  }
  for (const d of s.dialogs) found.push(`dialog ${d}`);
  return [...new Set(found)];
}

async function checkNoMarkup(s, label) {
  await check(`${label}: no dialog, no SCRIPT or other foreign element, no on* attribute, no javascript: URL in any frame`, async () => {
    const found = await markupProblems(s);
    if (found.length) fail(`${found.length} found: ${found.slice(0, 4).join('; ')}`);
  });
}

// ---------------------------------------------------------------------------
// The fixtures

// What the markup fixture shows as text, frame by frame.
const MARKUP_TEXT = {
  Personen: [
    '<script>alert(1)</script> /Markup/',
    '<img src=x onerror=alert(2)>',
    '" onmouseover="alert(3)',
    '<script>alert(4)</script>',
    'javascript:alert(5)',
    '<i>STRANGE</i> tag with markup',
    'Tom &amp; Jerry & co, 3 < 4 > 2',
    'M"onmouseover="alert(7)"',
    '<b onmouseover="alert(8)">Bold</b> /Hover/',
    '<i>M4</i>',
  ],
  Huwelijken: ['F"1', 'M"2', 'M"onmouseover="alert(7)"', '<i>M4</i>', 'javascript:alert(9)', '<a href="javascript:alert(10)">click</a>', '" onmouseover="alert(12)'],
  Namen: ['<script>alert(1)</script> /Markup/', 'Quote /O"Brien/', '<b onmouseover="alert(8)">Bold</b> /Hover/'],
};

async function markupTextMissing(s) {
  const missingText = [];
  for (const [frame, texts] of Object.entries(MARKUP_TEXT)) {
    const shown = await s.frame(frame).evaluate(inFrameText);
    for (const t of texts) if (!shown.includes(t)) missingText.push(`${frame} lacks ${JSON.stringify(t)}`);
  }
  return missingText;
}

// A copy of the markup fixture's pages with the escaping undone, to show that
// the markup checks catch a page that lets the data through as HTML.
function writeUnescapedCopy(from, to) {
  const unescape = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
  for (const f of FRAMES.map((x) => x.page).concat('mai')) {
    let t = fs.readFileSync(path.join(WORK, `${from}_${f}.htm`), 'latin1').replaceAll(`${from}_`, `${to}_`);
    if (f === 'per' || f === 'huw' || f === 'nam') t = unescape(t);
    fs.writeFileSync(path.join(WORK, `${to}_${f}.htm`), t, 'latin1');
  }
}

async function runLong(browser, base, mode) {
  const label = `[${mode}] long family`;
  const ged = readGedcom(path.join(FIXTURES, 'long.ged'));
  const s = await new Session(browser, base, 'LONG').open();
  try {
    await checkFrames(s, label);
    await checkLayout(s, label);
    await checkRecords(s, label, ged);
    const fams = ged.records.filter((r) => !r.indi && r.id.startsWith('@F'));
    const lastFam = fams[fams.length - 1].id;
    const firstFam = fams[0].id;
    const lines = fs.readFileSync(path.join(FIXTURES, 'long.ged'), 'latin1').split('\n');
    const members = (fam, tag) => {
      const at = lines.indexOf(`0 ${fam} FAM`);
      const out = [];
      for (let i = at + 1; i < lines.length && !lines[i].startsWith('0 '); i++) if (lines[i].startsWith(`1 ${tag} `)) out.push(lines[i].slice(tag.length + 3));
      return out;
    };
    const lastIndi = ged.names.map((n, i) => [n, i]).filter(([n]) => n.indi).pop()[1];
    await checkNameClick(s, label, ged, lastIndi);
    const husb = members(lastFam, 'HUSB')[0];
    await check(`${label}: Marriage (FAMS) link in Personen scrolls Huwelijken to ${lastFam}`, async () =>
      s.follow('Personen', await s.linkInRecord('Personen', husb, lastFam), 'Huwelijken', lastFam));
    for (const [tag, word, who] of [
      ['HUSB', 'Husband', members(lastFam, 'HUSB')[0]],
      ['WIFE', 'Wife', members(lastFam, 'WIFE')[0]],
      ['CHIL', 'Child', members(lastFam, 'CHIL')[0]],
    ]) {
      await check(`${label}: ${word} (${tag}) link in Huwelijken scrolls Personen to ${who}`, async () =>
        s.follow('Huwelijken', await s.linkInRecord('Huwelijken', lastFam, who), 'Personen', who));
    }
    const firstHusb = members(firstFam, 'HUSB')[0];
    await check(`${label}: Husband link of ${firstFam}, further up in Huwelijken, scrolls Personen back to ${firstHusb}`, async () =>
      s.follow('Huwelijken', await s.linkInRecord('Huwelijken', firstFam, firstHusb), 'Personen', firstHusb));
    const child = members(firstFam, 'CHIL').pop();
    await check(`${label}: Marriage Parents (FAMC) link of ${child} scrolls Huwelijken up to ${firstFam}`, async () =>
      s.follow('Personen', await s.linkInRecord('Personen', child, firstFam), 'Huwelijken', firstFam));
    const middle = ged.names.findIndex((n) => n.record === members(lastFam, 'WIFE')[0]);
    await checkNameClick(s, label, ged, middle);
    await checkNoMarkup(s, label);
  } finally {
    await s.close();
  }
}

// The bundled sample, as a newcomer first sees it; with `shot`, the window as
// it opens is saved there (the screenshot of the README).
async function runSample(browser, base, mode, shot) {
  const label = `[${mode}] samples/family.ged`;
  const ged = readGedcom(SAMPLE);
  const s = await new Session(browser, base, 'DEMO').open();
  try {
    await checkFrames(s, label);
    await checkLayout(s, label);
    await checkRecords(s, label, ged);
    if (shot) {
      await check(`${label}: screenshot of the window as it opens`, async () => {
        fs.mkdirSync(path.dirname(shot), { recursive: true });
        await s.page.screenshot({ path: shot });
        return shot;
      });
    }
    await checkNoMarkup(s, label);
    await checkNameClick(s, label, ged, ged.names.findIndex((n) => n.record === '@I5@'));
  } finally {
    await s.close();
  }
}

async function runOtherIds(browser, base, mode) {
  const label = `[${mode}] identifiers not beginning with I`;
  const ged = readGedcom(path.join(FIXTURES, 'other-ids.ged'));
  const s = await new Session(browser, base, 'OIDS').open();
  try {
    await checkFrames(s, label);
    await checkRecords(s, label, ged);
    for (const id of ['@Bart_Simpson@', '@PERSON28@', '@CHILD3@']) {
      await checkNameClick(s, label, ged, ged.names.findIndex((n) => n.record === id));
    }
    await check(`${label}: Husband link of @Simpson_family@ scrolls Personen to @Homer_Simpson@`, async () =>
      s.follow('Huwelijken', await s.linkInRecord('Huwelijken', '@Simpson_family@', '@Homer_Simpson@'), 'Personen', '@Homer_Simpson@'));
    await check(`${label}: Marriage link of @PERSON1@ scrolls Huwelijken to @FAMILY1@`, async () =>
      s.follow('Personen', await s.linkInRecord('Personen', '@PERSON1@', '@FAMILY1@'), 'Huwelijken', '@FAMILY1@'));
  } finally {
    await s.close();
  }
}

// Page names that a browser must not misread: a colon, which would make
// "C:xy_per.htm" a URL of the scheme "c", and letters beyond ASCII, cut to
// four whole characters (their UTF-8 bytes stand in SRC and HREF as they
// are, in pages that declare UTF-8).
const ODD_NAMES = [
  { id: 'C:xy', answers: ['C:xy'] },
  { id: 'a\u00e9\u20acx', answers: ['a\u00e9\u00e9', 'a\u00e9\u20acxyz'] },
];

async function runOddName(browser, base, mode, id) {
  const label = `[${mode}] identifier ${id}`;
  const ged = readGedcom(path.join(FIXTURES, 'other-ids.ged'));
  const s = await new Session(browser, base, id).open();
  try {
    await checkFrames(s, label);
    await checkRecords(s, label, ged);
    await checkNameClick(s, label, ged, ged.names.findIndex((n) => n.record === '@CHILD3@'));
    await check(`${label}: Husband link of @Simpson_family@ scrolls Personen to @Homer_Simpson@`, async () =>
      s.follow('Huwelijken', await s.linkInRecord('Huwelijken', '@Simpson_family@', '@Homer_Simpson@'), 'Personen', '@Homer_Simpson@'));
  } finally {
    await s.close();
  }
}

async function runMarkup(browser, base, mode) {
  const label = `[${mode}] markup in the data`;
  const ged = readGedcom(path.join(FIXTURES, 'markup.ged'));
  const s = await new Session(browser, base, 'MARK').open();
  try {
    await checkFrames(s, label);
    await checkRecords(s, label, ged);
    await checkNoMarkup(s, label);
    await check(`${label}: script, tags, quotes, & and javascript: shown as literal text`, async () => {
      const missingText = await markupTextMissing(s);
      if (missingText.length) fail(missingText.slice(0, 3).join('; '));
      return `${Object.values(MARKUP_TEXT).flat().length} texts`;
    });
    const byRecord = (id) => ged.names.findIndex((n) => n.record === id);
    await checkNameClick(s, label, ged, byRecord('@M"2@'));
    await checkNameClick(s, label, ged, byRecord('@M"onmouseover="alert(7)"@'));
    await check(`${label}: Child link to @<i>M4</i>@ in Huwelijken scrolls Personen to it`, async () =>
      s.follow('Huwelijken', await s.linkInRecord('Huwelijken', '@F"1@', '@<i>M4</i>@'), 'Personen', '@<i>M4</i>@'));
    await check(`${label}: Marriage link to @F"1@ in Personen scrolls Huwelijken to it`, async () =>
      s.follow('Personen', await s.linkInRecord('Personen', '@M1@', '@F"1@'), 'Huwelijken', '@F"1@'));
    await check(`${label}: still no dialog after the clicks`, async () => {
      if (s.dialogs.length) fail(s.dialogs.join('; '));
    });
  } finally {
    await s.close();
  }
  // The same checks on a copy with the escaping undone must find something.
  const raw = await new Session(browser, base, 'MRAW').open();
  try {
    await check(`${label}: the markup checks catch a copy of these pages with the escaping undone`, async () => {
      const found = await markupProblems(raw);
      const missingText = await markupTextMissing(raw);
      const want = { dialog: /^dialog /, 'SCRIPT element': /<SCRIPT> element/, 'on* attribute': / on\w+ attribute on/, 'literal text': null };
      const lacking = Object.entries(want).filter(([k, re]) => (re ? !found.some((p) => re.test(p)) : missingText.length === 0)).map(([k]) => k);
      if (lacking.length) fail(`not caught: ${lacking.join(', ')}; found only: ${found.slice(0, 4).join('; ')}`);
      return `${found.length} problems and ${missingText.length} missing texts found, e.g. ${found.find((p) => /SCRIPT/.test(p))}; ${found.find((p) => /^dialog/.test(p))}`;
    });
  } finally {
    await raw.close();
  }
}

async function runCharset(browser, base, mode, fixture) {
  const label = `[${mode}] ${fixture.what}`;
  const s = await new Session(browser, base, fixture.id).open();
  try {
    await checkFrames(s, label);
    await check(`${label}: every frame read as UTF-8`, async () => {
      const wrong = [];
      for (const f of FRAMES) {
        const set = await s.frame(f.name).evaluate(inFrameCharacterSet);
        if (set !== 'UTF-8') wrong.push(`${f.name} as ${set}`);
      }
      if (wrong.length) fail(wrong.join('; '));
    });
    for (const [frame, texts] of Object.entries(fixture.text)) {
      await check(`${label}: ${frame} shows ${texts.map((t) => JSON.stringify(t)).join(', ')}`, async () => {
        const shown = await s.frame(frame).evaluate(inFrameText);
        const lacking = texts.filter((t) => !shown.includes(t));
        if (lacking.length) fail(`lacks ${lacking.map((t) => JSON.stringify(t)).join(', ')}; shows ${JSON.stringify(shown.slice(0, 300))}`);
        if (shown.includes('\uFFFD')) fail(`shows a replacement character: ${JSON.stringify(shown.slice(0, 300))}`);
      });
    }
  } finally {
    await s.close();
  }
}

// Every link in every frame names a page of the set, in the frame that shows
// it, and an anchor that page holds; a link to a record that the file does not
// hold (whose anchor no page has and no record line of the file names) is
// allowed, and counted.
async function checkLinksLand(s, label, ged) {
  await check(`${label}: every link lands on an anchor in the frame it names, but those to records the file lacks`, async () => {
    const anchors = {};
    for (const f of FRAMES) anchors[f.name] = new Set(await s.frame(f.name).evaluate(inFrameAnchorNames));
    const onAnyPage = (x) => FRAMES.some((f) => anchors[f.name].has(x));
    const records = new Set(ged.records.map((r) => r.id));
    const byName = Object.fromEntries(FRAMES.map((f) => [f.name, f]));
    const dead = [];
    let links = 0;
    let missingRecords = 0;
    for (const f of FRAMES) {
      for (const l of await s.frame(f.name).evaluate(inFrameLinks)) {
        links++;
        const where = `${f.name}: "${l.text}" to ${l.file}#${l.fragment} in ${l.target}`;
        const to = byName[l.target];
        if (!to || l.file !== `${s.id}_${to.page}.htm`) dead.push(`${where}: not the page of that frame`);
        else if (l.fragment === null) dead.push(`${where}: an undecodable fragment`);
        else if (anchors[to.name].has(l.fragment)) continue;
        else if (onAnyPage(l.fragment)) dead.push(`${where}: the anchor is in another frame`);
        else if (records.has(l.fragment)) dead.push(`${where}: the file holds that record, but no page has its anchor`);
        else missingRecords++;
      }
    }
    if (dead.length) fail(`${dead.length} of ${links} links dead: ${dead.slice(0, 3).join('; ')}${dead.length > 3 ? ' ...' : ''}`);
    return `${links} links, ${missingRecords} to records the file lacks`;
  });
}

// Clicks the first link of frame `from` into frame `to` whose record is not a
// family, if there is one, and expects `to` to scroll to it.
async function checkPointerClick(s, label, ged, from, to) {
  const kinds = new Map(ged.records.map((r) => [r.id, r.type]));
  const anchors = new Set(await s.frame(to).evaluate(inFrameAnchorNames));
  const links = await s.frame(from).evaluate(inFrameLinks);
  const n = links.findIndex((l) => l.target === to && anchors.has(l.fragment) && !['FAM', 'INDI'].includes(kinds.get(l.fragment)));
  if (n < 0) return;
  const want = links[n].fragment;
  await check(`${label}: the ${kinds.get(want)} link to ${want} in ${from} scrolls ${to} to it`, async () => {
    const handle = (await s.frame(from).evaluateHandle((k) => document.links[k], n)).asElement();
    return s.follow(from, handle, to, want);
  });
}

async function runLinks(browser, base, mode, file, id) {
  const label = `[${mode}] ${file}`;
  const ged = readGedcom(path.join(REAL_DIR, file));
  const s = await new Session(browser, base, id).open();
  try {
    await checkLinksLand(s, label, ged);
  } finally {
    await s.close();
  }
}

async function runReal(browser, base, mode, file, id) {
  const label = `[${mode}] ${file}`;
  const ged = readGedcom(path.join(REAL_DIR, file));
  const s = await new Session(browser, base, id).open();
  try {
    await checkFrames(s, label);
    await checkRecords(s, label, ged);
    // An even spread of individuals' names, first and last included.
    const indiNames = ged.names.map((n, i) => [n, i]).filter(([n]) => n.indi).map(([, i]) => i);
    const picks = new Set();
    for (let k = 0; k < REAL_SAMPLE && indiNames.length; k++) {
      picks.add(indiNames[Math.round((k * (indiNames.length - 1)) / (REAL_SAMPLE - 1))]);
    }
    // Alternate the far end and the near end, so every target starts out of view.
    const order = [...picks];
    const zigzag = [];
    while (order.length) zigzag.push(zigzag.length % 2 ? order.shift() : order.pop());
    for (const n of zigzag) await checkNameClick(s, label, ged, n);
    await checkLinksLand(s, label, ged);
    // A note or source pointer lands in the marriages frame, from either frame.
    await checkPointerClick(s, label, ged, 'Personen', 'Huwelijken');
    await checkPointerClick(s, label, ged, 'Huwelijken', 'Huwelijken');
    await checkNoMarkup(s, label);
  } finally {
    await s.close();
  }
}

// ---------------------------------------------------------------------------
// Sites and private persons

const SITE_PERSONS = 5000;

// A record of a site that a reader reaches only by loading its part, away
// from the top of that part: a person deep in a part other than the first,
// one of whose families has a member in yet another part. Nothing when the
// site has none.
function sitePath(id) {
  const records = siteRecords(id);
  const letters = fs.readdirSync(WORK).filter((n) => new RegExp(`^${id}_nam[A-Z]\\.htm$`).test(n)).sort();
  for (const letter of letters) {
    const html = fs.readFileSync(path.join(WORK, letter), 'utf8');
    for (const m of html.matchAll(/<A HREF="([^"#]*)#([^"]*)" TARGET="Personen">([^<]*)<\/A>/g)) {
      const person = { file: decodeURIComponent(m[1]), fragment: decodeHash(unescapeHtml(m[2])), text: unescapeHtml(m[3]) };
      const record = records.get(person.fragment);
      if (!record || record.page === `${id}_per.htm` || record.index < 10) continue;
      for (const family of record.links.filter((l) => l.target === 'Huwelijken')) {
        const members = records.get(family.fragment)?.links ?? [];
        const relative = members.find((l) => l.target === 'Personen' && l.fragment !== person.fragment &&
          records.get(l.fragment)?.page !== record.page && records.get(l.fragment)?.index >= 10);
        if (relative) return { letter, person, family, relative };
      }
    }
  }
  return null;
}

async function runSiteTree(browser, base, mode) {
  const label = `[${mode}] site of ${SITE_PERSONS} generated persons`;
  const id = 'SITE';
  const walk = sitePath(id);
  if (!walk) fail('the site has no person deep in a later part with a relative in another part');
  const s = await new Session(browser, base, id).open();
  try {
    await checkFrames(s, label);
    await checkLayout(s, label);
    const { letter, person, family, relative } = walk;
    const parts = fs.readdirSync(WORK).filter((n) => n.startsWith(`${id}_per`)).length;
    await check(`${label}: the letter link to ${letter} in Namen loads that letter page there`, async () =>
      s.load('Namen', await s.linkTo('Namen', letter), 'Namen', letter, null));
    await check(`${label}: "${person.text}" in ${letter} loads ${person.file} (of ${parts} parts) in Personen at ${person.fragment}`, async () =>
      s.load('Namen', await s.linkTo('Namen', person.file, person.fragment), 'Personen', person.file, person.fragment));
    await check(`${label}: the family link "${family.text}" of ${person.fragment} loads ${family.file} in Huwelijken at ${family.fragment}`, async () =>
      s.load('Personen', await s.linkInRecord('Personen', person.fragment, family.fragment), 'Huwelijken', family.file, family.fragment));
    await check(`${label}: the relative's name link "${relative.text}" in ${family.fragment} loads ${relative.file} in Personen at ${relative.fragment}`, async () => {
      if (relative.text.includes('@') || relative.text === relative.fragment.replace(/@/g, '')) fail(`the link shows the identifier, not a name: "${relative.text}"`);
      return s.load('Huwelijken', await s.linkInRecord('Huwelijken', family.fragment, relative.fragment), 'Personen', relative.file, relative.fragment);
    });
  } finally {
    await s.close();
  }
}

// What tests/browser/fixtures/living.ged must show with --now-year 2026, in
// the five pages (LIVP) and in a site (LIVS): Anna (@I3@) and Peter (@I4@)
// are private and so is their family @F2@; John (@I1@) is not. `hidden` is
// what the persons frame and the family never show.
const PRIVATE_FORMS = [
  { id: 'LIVP', args: ['--living=private'], records: {
    '@I3@': 'I3 First/Last name : Living /Doe/ First/Last name : Living /Smith/ Sex : F Marriage Parents : F1 Marriage : F2',
    '@I4@': 'I4 First/Last name : Living /Smith/ Sex : M Marriage : F2',
    '@F2@': 'F2 Husband : I4 Wife : I3 Child : I5',
  } },
  { id: 'LIVS', args: ['--site'], records: {
    '@I3@': 'I3 First/Last name : Living /Doe/ First/Last name : Living /Smith/ Sex : F Marriage Parents : John Doe & Mary Roe Marriage : Living Smith & Living Doe',
    '@I4@': 'I4 First/Last name : Living /Smith/ Sex : M Marriage : Living Smith & Living Doe',
    '@F2@': 'F2 Husband : Living Smith Wife : Living Doe Child : Living Smith',
  } },
];
const PRIVATE_HIDDEN = ['1960', 'Utrecht', 'Teacher', 'Canal', 'station', '555', 'folio', 'Gouda', '2020', '1985', 'Delft'];

async function runPrivate(browser, base, mode, form) {
  const label = `[${mode}] private persons, ${form.args.join(' ')}`;
  const s = await new Session(browser, base, form.id).open();
  try {
    for (const [record, want] of Object.entries(form.records)) {
      const frame = record.startsWith('@F') ? 'Huwelijken' : 'Personen';
      await check(`${label}: ${record} in ${frame} shows only ${JSON.stringify(want)}`, async () => {
        const shown = (await s.frame(frame).evaluate(inFrameRecordText, record))?.replace(/\s+/g, ' ').trim();
        if (shown !== want) fail(`it shows ${JSON.stringify(shown)}`);
      });
    }
    await check(`${label}: no date, place, note, address, occupation or source of a private person in Personen or of their family in Huwelijken, but John's`, async () => {
      const persons = await s.frame('Personen').evaluate(inFrameText);
      const f2 = await s.frame('Huwelijken').evaluate(inFrameRecordText, '@F2@');
      const shown = PRIVATE_HIDDEN.filter((t) => persons.includes(t) || f2.includes(t));
      if (shown.length) fail(`shows ${shown.join(', ')}`);
      for (const t of ['3 MAR 1920', 'Leiden', '1980']) if (!persons.includes(t)) fail(`John's ${t} is not shown`);
    });
    const huw = `${form.id}_huw.htm`;
    await check(`${label}: Anna's Marriage link lands on @F2@ in Huwelijken`, async () =>
      s.load('Personen', await s.linkInRecord('Personen', '@I3@', '@F2@'), 'Huwelijken', huw, '@F2@'));
    await check(`${label}: Namen shows Anna's names as Living`, async () => {
      const letter = `${form.id}_namD.htm`;
      if (form.args.includes('--site')) await s.load('Namen', await s.linkTo('Namen', letter), 'Namen', letter, null);
      const names = (await s.frame('Namen').evaluate(inFrameLinks)).filter((l) => l.fragment === '@I3@').map((l) => l.text);
      const want = form.args.includes('--site') ? ['Living'] : ['Living /Doe/', 'Living /Smith/'];
      if (JSON.stringify(names) !== JSON.stringify(want)) fail(`Anna's entries are ${JSON.stringify(names)}, want ${JSON.stringify(want)}`);
    });
  } finally {
    await s.close();
  }
}

// ---------------------------------------------------------------------------
// The run

const candidateReal = process.env.GEDFRAMES_GEDCOM_DIR || gedcomDirArg ||
  path.resolve(REPO, '..', 'shared', 'gedcom');
const REAL_DIR = fs.existsSync(candidateReal) ? candidateReal : null;

const converted = [];
if (await check('convert samples/family.ged', async () => convert(SAMPLE, 'DEMO'))) converted.push('DEMO');
const fixtures = [
  ['long.ged', 'LONG'],
  ['other-ids.ged', 'OIDS'],
  ['markup.ged', 'MARK'],
];
for (const [file, id] of fixtures) {
  if (await check(`convert fixtures/${file}`, async () => convert(path.join(FIXTURES, file), id))) converted.push(id);
}
for (const { id, answers } of ODD_NAMES) {
  if (await check(`convert fixtures/other-ids.ged as ${id}, answering ${answers.join(', ')}`, async () =>
    convert(path.join(FIXTURES, 'other-ids.ged'), id, answers))) converted.push(id);
}
if (converted.includes('MARK')) writeUnescapedCopy('MARK', 'MRAW');
const charsets = [];
for (const fixture of CHARSETS) {
  const file = path.join(FIXTURES, fixture.file);
  const run = fixture.options ? () => convertCommand(file, fixture.id, fixture.options) : () => convert(file, fixture.id);
  const how = fixture.options ? ` with ${fixture.options.join(' ')}` : '';
  if (await check(`convert fixtures/${fixture.file}${how}`, async () => run())) charsets.push(fixture);
}

const sites = [];
if (fs.existsSync(GEDGEN)) {
  const tree = path.join(WORK, `tree-${SITE_PERSONS}.ged`);
  if (await check(`convert a generated tree of ${SITE_PERSONS} persons with --site`, async () => {
    const r = spawnSync(GEDGEN, ['--seed', '1', '--individuals', String(SITE_PERSONS), '-o', tree], { encoding: 'utf8' });
    if (r.status !== 0) fail(`gedgen failed: ${r.stderr}`);
    convertCommand(tree, 'SITE', ['--site', '--now-year', '2026']);
    fs.rmSync(tree);
  })) sites.push('SITE');
} else if (IN_CI) {
  failed++;
  console.log(`FAIL - site of a generated tree: no gedgen at ${GEDGEN} (required when CI=true)`);
} else {
  skip('site of a generated tree', `no gedgen at ${GEDGEN} (build it, or give --gedgen PATH)`);
}
const privateForms = [];
for (const form of PRIVATE_FORMS) {
  if (await check(`convert fixtures/living.ged with ${form.args.join(' ')}`, async () =>
    convertCommand(path.join(FIXTURES, 'living.ged'), form.id, [...form.args, '--now-year', '2026']))) privateForms.push(form);
}

const realIds = [];
if (!REAL_DIR) {
  if (IN_CI) {
    failed++;
    console.log(`FAIL - real-world files: ${candidateReal} not found (required when CI=true)`);
  } else {
    skip('real-world files', `${candidateReal} not found (set GEDFRAMES_GEDCOM_DIR to use another folder)`);
  }
} else {
  const all = fs.readdirSync(REAL_DIR).filter((f) => /\.ged$/i.test(f)).sort();
  [...REAL_FILES, ...all.filter((f) => !REAL_FILES.includes(f))].forEach((file, k) => {
    const id = `RW${String(k + 1).padStart(2, '0')}`;
    realIds.push([file, id]);
  });
  for (const [file, id] of realIds) {
    await check(`convert ${path.join(REAL_DIR, file)}`, async () => {
      if (!fs.existsSync(path.join(REAL_DIR, file))) fail('file not found');
      convert(path.join(REAL_DIR, file), id);
    });
  }
}

const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname).replace(/^\/+/, '');
  const file = path.join(WORK, name);
  if (name.includes('/') || !name.endsWith('.htm') || !fs.existsSync(file)) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

let browser = null;
try {
  await check(`launch ${chromiumPath}`, async () => {
    browser = await launch();
    return browser.version();
  });
  if (browser) {
    const bases = [
      ['file', pathToFileURL(WORK).href + '/'],
      ['http', `http://127.0.0.1:${server.address().port}/`],
    ];
    for (const [mode, base] of bases) {
      const shot = mode === 'file' ? screenshotPath : null;
      if (converted.includes('DEMO')) await scenario(`[${mode}] samples/family.ged`, () => runSample(browser, base, mode, shot));
      if (converted.includes('LONG')) await scenario(`[${mode}] long family`, () => runLong(browser, base, mode));
      if (converted.includes('OIDS')) await scenario(`[${mode}] identifiers not beginning with I`, () => runOtherIds(browser, base, mode));
      if (converted.includes('MARK')) await scenario(`[${mode}] markup in the data`, () => runMarkup(browser, base, mode));
      for (const fixture of charsets) await scenario(`[${mode}] ${fixture.what}`, () => runCharset(browser, base, mode, fixture));
      for (const { id } of ODD_NAMES) {
        if (converted.includes(id)) await scenario(`[${mode}] identifier ${id}`, () => runOddName(browser, base, mode, id));
      }
      if (sites.includes('SITE')) await scenario(`[${mode}] site of a generated tree`, () => runSiteTree(browser, base, mode));
      for (const form of privateForms) await scenario(`[${mode}] private persons, ${form.args.join(' ')}`, () => runPrivate(browser, base, mode, form));
      for (const [file, id] of realIds) {
        if (!fs.existsSync(path.join(WORK, `${id}_mai.htm`))) continue;
        const run = REAL_FILES.includes(file) ? runReal : runLinks;
        await scenario(`[${mode}] ${file}`, () => run(browser, base, mode, file, id));
      }
    }
  }
} finally {
  await browser?.close();
  server.closeAllConnections?.();
  await new Promise((resolve) => server.close(resolve));
  fs.rmSync(browserData, { recursive: true, force: true });
  if (failed) console.log(`pages kept in ${WORK}`);
  else fs.rmSync(WORK, { recursive: true, force: true });
}
finish();
