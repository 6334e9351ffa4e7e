// How long headless Chromium takes to open the frame set of a large tree.
//
//   node bench/browser.mjs [options]
//
// Converts generated trees of 5,000 and 50,000 persons (bench/gedgen) and the
// largest file of the real-world GEDCOM folder with gedframes, then opens each
// main page from a file:// URL and waits until every frame has loaded and been
// laid out: the main page's load event (which waits for its frames), then in
// each frame the height of its document, read after an animation frame, which
// forces the layout of the whole page. It prints the time of each, the median
// of several runs.
//
// Each set of pages is opened twice, alternating: as gedframes writes it, and
// in the order the record header had before, the rule inside the red heading
// (`<FONT COLOR="#FF0000"> <BOLD> <hr>`); that copy is made from the same
// pages by a text substitution, so no older program is needed. An opening that
// does not end within the time limit is stopped and reported as "more than N s".
// The persons frame's height is printed for both orders: it must not differ.
//
// Options:
//   --build-dir DIR   where gedframes and gedgen are built (default build-bench
//                     in the repository; configured and built when needed)
//   --work-dir DIR    inputs and pages (default $TMPDIR/gedframes-browser-bench)
//   --runs N          openings of each set of pages in each order (default 3)
//   --limit S         the time limit of one opening, in seconds (default 600)
//   --smoke           one quick run on a tree of 200 persons, to keep this working
//   --site            instead: the pages of --site beside the five pages of
//                     today, for the real-world file with the most persons
//                     and generated trees of 50,000 and 270,000 persons. For
//                     each: the time until the frame set has loaded and been
//                     laid out (the median of --runs openings), and the
//                     slowest part and the slowest letter page, each opened
//                     alone in a tab of a frame's size: every part and letter
//                     page once, then the slowest again --runs times (their
//                     median). Today's single persons, marriages and names
//                     pages stand as its parts and letter page.
//   --today-max N     in --site: today's pages only for inputs of at most N
//                     persons (default 100000: those of 270,000 persons take
//                     minutes to open, and are taller than Chromium lays out)
//
// Needs Debian's chromium on PATH (or GEDFRAMES_CHROMIUM) and playwright-core
// (npm ci in tests/browser). The real-world folder is ../shared/gedcom beside
// the repository, or GEDFRAMES_GEDCOM_DIR.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { chromiumPath as findChromium, launchOptions } from '../tests/browser/chromium.mjs';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const VIEWPORT = { width: 1280, height: 800 };
const FRAMES = ['Personen', 'Namen', 'Huwelijken', 'Uitleg'];

// ---------------------------------------------------------------------------
// Command line

const options = {
  build: path.join(REPO, 'build-bench'),
  work: path.join(process.env.TMPDIR || os.tmpdir(), 'gedframes-browser-bench'),
  runs: 3,
  limit: 600,
  smoke: false,
  site: false,
  todayMax: 100000,
};
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const value = () => {
    if (i + 1 >= argv.length) usage(`${argv[i]} needs a value`);
    return argv[++i];
  };
  switch (argv[i]) {
    case '--build-dir': options.build = path.resolve(value()); break;
    case '--work-dir': options.work = path.resolve(value()); break;
    case '--runs': options.runs = Number(value()); break;
    case '--limit': options.limit = Number(value()); break;
    case '--smoke': options.smoke = true; break;
    case '--site': options.site = true; break;
    case '--today-max': options.todayMax = Number(value()); break;
    case '-h': case '--help': usage(); break;
    default: usage(`unknown option ${argv[i]}`);
  }
}
if (!(options.runs >= 1) || !(options.limit > 0)) usage('--runs and --limit must be positive');

function usage(problem) {
  const text = fs.readFileSync(fileURLToPath(import.meta.url), 'utf8').split('\n');
  const help = text.slice(1, text.findIndex((l) => l.startsWith('import'))).map((l) => l.replace(/^\/\/ ?/, ''));
  if (problem) console.error(`browser.mjs: ${problem}\n`);
  console.error(help.join('\n').trim());
  process.exit(problem ? 2 : 0);
}

function die(message) {
  console.error(`browser.mjs: ${message}`);
  process.exit(1);
}

// ---------------------------------------------------------------------------
// Tools

function run(command, args, how = {}) {
  const r = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 1 << 26, ...how });
  if (r.error || r.status !== 0) die(`${command} ${args.join(' ')} failed: ${r.error?.message ?? r.stderr ?? r.stdout}`);
  return r.stdout;
}

const chromiumPath = findChromium();
if (!chromiumPath) die('no chromium on PATH (apt-get install chromium, or set GEDFRAMES_CHROMIUM)');
let chromium;
try {
  ({ chromium } = createRequire(path.join(REPO, 'tests', 'browser', 'package.json'))('playwright-core'));
} catch (e) {
  die(`cannot load playwright-core (run "npm ci" in tests/browser): ${e.message.split('\n')[0]}`);
}

if (!fs.existsSync(path.join(options.build, 'CMakeCache.txt'))) {
  run('cmake', ['-S', REPO, '-B', options.build, '-DCMAKE_BUILD_TYPE=Release', '-DBUILD_TESTING=OFF']);
}
run('cmake', ['--build', options.build, '--target', 'gedframes', 'gedgen', '-j', String(os.cpus().length)]);
const gedframes = path.join(options.build, 'gedframes');
const gedgen = path.join(options.build, 'gedgen');

// ---------------------------------------------------------------------------
// The pages

const NEW_HEADER = '<hr>\n<FONT COLOR="#FF0000">\n<BOLD>\n';
const OLD_HEADER = '<FONT COLOR="#FF0000">\n<BOLD>\n<hr>\n';

fs.mkdirSync(options.work, { recursive: true });

// Converts `gedcom` into work/new-ID and writes the old order's copy into
// work/old-ID; returns both folders and the size of the pages.
function pagesOf(gedcom, id) {
  const folders = { new: path.join(options.work, `new-${id}`), old: path.join(options.work, `old-${id}`) };
  for (const f of Object.values(folders)) {
    fs.rmSync(f, { recursive: true, force: true });
    fs.mkdirSync(f);
  }
  run(gedframes, [], { cwd: folders.new, input: `${gedcom}\n${id}\n` });
  let bytes = 0;
  let headers = 0;
  for (const page of ['mai', 'per', 'huw', 'nam', 'exp']) {
    const name = `${id}_${page}.htm`;
    const text = fs.readFileSync(path.join(folders.new, name), 'latin1');
    const old = text.replaceAll(NEW_HEADER, OLD_HEADER);
    headers += text.split(NEW_HEADER).length - 1;
    bytes += text.length;
    fs.writeFileSync(path.join(folders.old, name), old, 'latin1');
  }
  if (headers === 0) die(`no record header of the form ${JSON.stringify(NEW_HEADER)} in the pages of ${gedcom}`);
  return { folders, bytes, headers };
}

function generated(persons) {
  const file = path.join(options.work, `tree-${persons}.ged`);
  run(gedgen, ['--seed', '1', '--individuals', String(persons), '-o', file]);
  return file;
}

function largestRealFile() {
  const dir = process.env.GEDFRAMES_GEDCOM_DIR || path.resolve(REPO, '..', 'shared', 'gedcom');
  if (!fs.existsSync(dir)) return null;
  const files = fs.readdirSync(dir).filter((f) => /\.ged$/i.test(f)).map((f) => path.join(dir, f));
  files.sort((a, b) => fs.statSync(b).size - fs.statSync(a).size);
  return files[0] ?? null;
}

// ---------------------------------------------------------------------------
// Opening a frame set

// A browser of its own for each opening, so that one that is still busy can
// be killed: its process, the server, and the connection to it.
async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'gedframes-bench-chromium-'));
  const server = await chromium.launchServer({ ...launchOptions(chromiumPath, profile), timeout: 60000 });
  const browser = await chromium.connect(server.wsEndpoint());
  browser.end = async () => {
    await Promise.race([browser.close().catch(() => {}), sleep(5000)]);
    await server.kill();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Opens the main page in a fresh browser and waits until every frame is laid
// out. Seconds and the persons frame's height, or null when the limit passed.
async function open(mainPage) {
  const browser = await launch();
  try {
    const context = await browser.newContext({ viewport: VIEWPORT });
    const page = await context.newPage();
    const started = performance.now();
    const opening = (async () => {
      await page.goto(pathToFileURL(mainPage).href, { waitUntil: 'load', timeout: 0 });
      const heights = {};
      for (const name of FRAMES) {
        const frame = page.frame({ name });
        if (!frame) throw new Error(`no frame ${name}`);
        heights[name] = await frame.evaluate(() => new Promise((resolve) => {
          requestAnimationFrame(() => resolve(document.documentElement.scrollHeight));
        }));
      }
      return { seconds: (performance.now() - started) / 1000, height: heights.Personen };
    })();
    opening.catch(() => {});  // a late failure after the limit is of no interest
    return await Promise.race([opening, sleep(options.limit * 1000).then(() => null)]);
  } finally {
    await browser.end();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// ---------------------------------------------------------------------------
// --site: the parts and letter pages of a site beside today's pages

const FRAME_VIEWPORT = { width: VIEWPORT.width / 2, height: VIEWPORT.height / 2 };

// The individual records of a file: its level-0 INDI lines (a file in UTF-16
// counts none, and the real-world ones in it are small).
function persons(file) {
  const text = fs.readFileSync(file, 'latin1');
  return (text.match(/(^|[\r\n])\s*0 +@[^@]+@ +INDI *(?=[\r\n])/g) ?? []).length;
}

function realFileWithMostPersons() {
  const dir = process.env.GEDFRAMES_GEDCOM_DIR || path.resolve(REPO, '..', 'shared', 'gedcom');
  if (!fs.existsSync(dir)) return null;
  const files = fs.readdirSync(dir).filter((f) => /\.ged$/i.test(f)).map((f) => path.join(dir, f));
  files.sort((a, b) => persons(b) - persons(a));
  return files[0] ?? null;
}

// Converts `gedcom` into a fresh folder work/NAME with the command form and
// `args`; the folder, the seconds the conversion took and the pages by kind.
function convertInto(gedcom, name, id, args) {
  const folder = path.join(options.work, name);
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder);
  const started = performance.now();
  run(gedframes, [...args, '-q', '-o', folder, gedcom, id]);
  const seconds = (performance.now() - started) / 1000;
  const pages = fs.readdirSync(folder).filter((f) => f.endsWith('.htm'));
  const bytes = pages.reduce((sum, f) => sum + fs.statSync(path.join(folder, f)).size, 0);
  const of = (re) => pages.filter((f) => re.test(f.slice(id.length))).sort();
  return {
    folder, id, seconds, bytes, count: pages.length,
    parts: of(/^_(per|huw)[0-9]*\.htm$/),
    letters: args.includes('--site') ? of(/^_nam[A-Z0-9_]+\.htm$/) : of(/^_nam\.htm$/),
  };
}

// Opens one page alone, in a new tab of a browser that is open, and waits
// until it has loaded and been laid out; seconds, or null past the limit.
async function openAlone(browser, file) {
  const context = await browser.newContext({ viewport: FRAME_VIEWPORT });
  try {
    const page = await context.newPage();
    const started = performance.now();
    const opening = (async () => {
      await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 0 });
      await page.evaluate(() => new Promise((resolve) => {
        requestAnimationFrame(() => resolve(document.documentElement.scrollHeight));
      }));
      return (performance.now() - started) / 1000;
    })();
    opening.catch(() => {});
    return await Promise.race([opening, sleep(options.limit * 1000).then(() => null)]);
  } finally {
    await Promise.race([context.close().catch(() => {}), sleep(5000)]);
  }
}

// The slowest of `pages` in folder: each opened once in one browser, then
// the slowest again `runs` times, each in a browser of its own, so that
// one past the limit can be stopped. Its name and the median, or "more
// than" the limit.
async function slowest(folder, pages) {
  let worst = { name: null, seconds: -1 };
  if (pages.length > 1) {
    const browser = await launch();
    try {
      for (const name of pages) {
        const t = await openAlone(browser, path.join(folder, name));
        if (t === null) return { name, shown: `more than ${options.limit} s` };
        if (t > worst.seconds) worst = { name, seconds: t };
      }
    } finally {
      await browser.end();
    }
  } else {
    worst.name = pages[0];
  }
  const times = [];
  for (let r = 0; r < options.runs; r++) {
    const browser = await launch();
    try {
      const t = await openAlone(browser, path.join(folder, worst.name));
      if (t === null) return { name: worst.name, shown: `more than ${options.limit} s` };
      times.push(t);
    } finally {
      await browser.end();
    }
  }
  return { name: worst.name, shown: `${median(times).toFixed(2)} s` };
}

// The median opening of the frame set, or "more than" the limit.
async function frameSet(pages) {
  const times = [];
  for (let r = 0; r < options.runs; r++) {
    const t = await open(path.join(pages.folder, `${pages.id}_mai.htm`));
    if (!t) return `more than ${options.limit} s`;
    times.push(t.seconds);
  }
  return `${median(times).toFixed(2)} s`;
}

async function benchSites() {
  const inputs = options.smoke ? [['generated tree', generated(200)]]
    : [['generated tree', generated(50000)], ['generated tree', generated(270000)]];
  const real = options.smoke ? null : realFileWithMostPersons();
  if (real) inputs.unshift([path.basename(real), real]);
  else if (!options.smoke) console.log('(no real-world GEDCOM folder: its file with the most persons is left out)');
  const rows = [];
  for (const [label, gedcom] of inputs) {
    const n = persons(gedcom);
    const name = `${label}, ${n.toLocaleString('en')} persons`;
    const forms = [['--site', ['--site', '--now-year', '2026']], ['today', []]];
    for (const [form, args] of forms) {
      if (form === 'today' && n > options.todayMax) {
        rows.push(`| ${name} | ${form} | skipped: more than --today-max ${options.todayMax} persons | | | | |`);
        console.log(`  ${name}, ${form}: skipped`);
        continue;
      }
      const pages = convertInto(gedcom, `${form === 'today' ? 'today' : 'site'}`, form === 'today' ? 'TDAY' : 'SITE', args);
      const opened = await frameSet(pages);
      const part = await slowest(pages.folder, pages.parts);
      const letter = await slowest(pages.folder, pages.letters);
      const row = `| ${name} | ${form} | ${pages.count} | ${(pages.bytes / 1e6).toFixed(1)} | ${opened} | ${part.shown} (${part.name}, of ${pages.parts.length}) | ${letter.shown} (${letter.name}, of ${pages.letters.length}) |`;
      console.log(`  ${row}`);
      rows.push(row);
      fs.rmSync(pages.folder, { recursive: true, force: true });
    }
  }
  console.log();
  console.log(`Frame set: the median of ${options.runs} openings in a fresh browser (1280x800) until every frame is laid out.`);
  console.log(`Slowest part and letter page: each page once, alone in a tab of ${FRAME_VIEWPORT.width}x${FRAME_VIEWPORT.height}, then the slowest ${options.runs} times more, the median. MB = 10^6 bytes.`);
  console.log();
  console.log('| input | pages | files | MB | frame set | slowest part | slowest letter page |');
  console.log('|---|---|---:|---:|---:|---:|---:|');
  for (const row of rows) console.log(row);
}

// ---------------------------------------------------------------------------
// The run

// The commit, the browser and the machine that the figures are of.
async function printHeading(what) {
  const git = spawnSync('git', ['-C', REPO, 'describe', '--always', '--dirty'], { encoding: 'utf8' }).stdout.trim() || '?';
  const probe = await launch();
  const version = probe.version();
  await probe.end();
  console.log(`gedframes browser benchmark${what}: ${git}, Chromium ${version}, ${options.runs} openings${options.site ? '' : ' per order'}, limit ${options.limit} s`);
  console.log(`machine: ${os.cpus().length} cores, ${os.cpus()[0]?.model ?? '?'}, ${os.release()}`);
}

if (options.site) {
  await printHeading(' of --site');
  await benchSites();
  process.exit(0);
}

const inputs = options.smoke
  ? [['generated tree, 200 persons', generated(200)]]
  : [['generated tree, 5,000 persons', generated(5000)], ['generated tree, 50,000 persons', generated(50000)]];
const real = options.smoke ? null : largestRealFile();
if (real) inputs.push([`${path.basename(real)} (${(fs.statSync(real).size / 1e6).toFixed(1)} MB)`, real]);
else if (!options.smoke) console.log('(no real-world GEDCOM folder: its largest file is left out)');

await printHeading('');

const rows = [];
for (const [label, gedcom] of inputs) {
  const id = `B${String(rows.length + 1).padStart(3, '0')}`;
  const { folders, bytes, headers } = pagesOf(gedcom, id);
  const times = { new: [], old: [] };
  const heights = { new: new Set(), old: new Set() };
  const over = { new: false, old: false };
  for (let r = 0; r < options.runs; r++) {
    for (const order of ['new', 'old']) {
      if (over[order]) continue;  // once over the limit, never under it
      const t = await open(path.join(folders[order], `${id}_mai.htm`));
      if (!t) {
        over[order] = true;
        console.log(`  ${label}, ${order} order: more than ${options.limit} s`);
        continue;
      }
      times[order].push(t.seconds);
      heights[order].add(t.height);
      console.log(`  ${label}, ${order} order: ${t.seconds.toFixed(2)} s, persons frame ${t.height} px high`);
    }
  }
  const shown = (order) => (over[order] ? `more than ${options.limit} s` : `${median(times[order]).toFixed(1)} s`);
  const ratio = over.new ? '?' : over.old ? `more than ${(options.limit / median(times.new)).toFixed(1)}x`
    : `${(median(times.old) / median(times.new)).toFixed(1)}x`;
  const height = (order) => [...heights[order]].join('/') || '?';
  rows.push(`| ${label} | ${headers} | ${(bytes / 1e6).toFixed(1)} | ${shown('new')} | ${shown('old')} | ${ratio} | ${height('new')} | ${height('old')} |`);
  for (const f of Object.values(folders)) fs.rmSync(f, { recursive: true, force: true });
}

console.log();
console.log(`Medians of ${options.runs} openings; MB = 10^6 bytes; an opening ends when every frame is laid out.`);
console.log();
console.log('| input | records | pages MB | rule before the heading | rule inside the heading (old) | old / new | persons frame px (new) | (old) |');
console.log('|---|---:|---:|---:|---:|---:|---:|---:|');
for (const row of rows) console.log(row);
process.exit(0);
