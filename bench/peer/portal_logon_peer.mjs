// The peer of bench/portal_logon_bench: the same four portal flows (already
// online, already signed on, class A, class B) against the same testbed
// portal, driven in headless Chromium (Debian's `chromium`) through
// playwright-core, and printed in the same "name: value unit" form with a
// "peer_" prefix, so the figures of both sides line up by name.
//
// What is timed, on each side:
//   ours  Portal::ImageLogonClick with the link already up (fake radio and
//         network checks answer at once): navigate to the probe page, wait
//         for document-complete (QWebEnginePage::loadFinished), the location
//         checks, one runJavaScript round trip per DOM step, the submit and
//         clicks with their page loads, and the post-logon routine without
//         the maker's services (online state, User.dat).
//   peer  the same page checks in the same order: a navigation up to the
//         page's load event, page.url() for the location, one script run
//         per DOM step with the same script our browser runs, and after the
//         submit and each click a wait for the next load event of the page.
//         Nothing stands in for User.dat.
//   Both  the testbed is started before and stopped after each logon, out of
//         the timed interval, exactly as the bench does it (one process per
//         logon, the portal's CA trusted through an NSS database in a
//         temporary HOME, no certificate error let through).
//   cold  ours: the first logon of a flow, with a view made for that flow.
//         peer: launching Chromium and opening its one page, plus the first
//         logon (cold_launch is the launch-and-page share of it).
//   warm  the median of the following runs with that one page kept open.
//   page_loads / dom_steps / rest  the same breakdown as ours: from the
//         action that loads a page to its load event, the DOM round trips,
//         and what is left.
// Besides, peer_pss_after_first_logon: the PSS of Chromium's whole process
// tree one second after the first class B logon (sum of Pss in
// /proc/PID/smaps_rollup), as window_bench measures ours.
//
// Chromium runs without its sandbox (as the bench runs QtWebEngine as root)
// and with background networking, component updates, pings and the proxy
// look-up off; under scripts/test-env only loopback exists anyway.
//
// Usage (under scripts/test-env, ports 8001/8443/8080 free):
//   node bench/peer/portal_logon_peer.mjs [runs]       (default 7)
// Environment: KORVAN_BUILD_DIR (default <repo>/build, for karu-testbed),
//   PEER_CHROMIUM (default /usr/lib/chromium/chromium).

import { chromium } from 'playwright-core';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = process.env.KORVAN_BUILD_DIR || join(repo, 'build');
const testbedProgram = join(buildDir, 'karu-testbed');
const chromiumProgram = process.env.PEER_CHROMIUM || '/usr/lib/chromium/chromium';
const runs = Math.max(1, parseInt(process.argv[2] || '7', 10) || 7);

// The endpoints as the bench sets them (portal host 127.0.0.1, probe :8080).
const host = '127.0.0.1';
const url = {
  probe: `http://${host}:8080`,
  logon: `http://${host}:8001/showlogin.do`,
  mobile: `https://${host}:8443//mobilelogin.do`,
  disclaimer: `https://${host}:8443/newwlan/pc/disclaimer.jsp`,
  newUser: `https://${host}:8443//NewUserLogin`,
};
const numberA = '13800138000';
const numberB = '13900139000';
const password = 'karu2026';
const successText = '用户登录成功';

const root = mkdtempSync(join(tmpdir(), 'korvan-peer-'));
process.on('exit', () => rmSync(root, { recursive: true, force: true }));

function fail(message) {
  process.stderr.write(`peer: ${message}\n`);
  process.exit(1);
}

async function waitForFile(path, ms, child) {
  const end = Date.now() + ms;
  while (!existsSync(path)) {
    if (child && child.exitCode !== null) return false;
    if (Date.now() > end) return false;
    await sleep(20);
  }
  return true;
}

function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const kill = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => {
      clearTimeout(kill);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// The portal's CA and certificate, made once by a short testbed run, and a
// HOME whose NSS database trusts that CA: how the tests make QtWebEngine
// verify the portal for real.
async function installTrust() {
  const tls = join(root, 'tls');
  const home = join(root, 'home');
  const ready = join(root, 'trust-ready');
  const ports = ['http_port', 'https_port'].map((p) => `portal.${p}=0`);
  ports.push(...['probe', 'content', 'service', 'update'].map((s) => `${s}.port=0`));
  const args = [`portal.tls_dir=${tls}`, ...ports].flatMap((s) => ['--set', s]);
  const child = spawn(testbedProgram, [...args, '--ready-file', ready], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const up = await waitForFile(ready, 15000, child);
  await stopProcess(child);
  if (!up || !existsSync(join(tls, 'ca.pem'))) fail(`${testbedProgram} made no test CA`);
  const db = join(home, '.pki', 'nssdb');
  mkdirSync(db, { recursive: true });
  execFileSync('certutil', ['-N', '-d', `sql:${db}`, '--empty-password']);
  execFileSync('certutil', ['-A', '-d', `sql:${db}`, '-n', 'karu-testbed-ca', '-t', 'C,,', '-i',
    join(tls, 'ca.pem')]);
  return { tls, home };
}

// One testbed process for one logon, started as PortalTestbed::start does.
async function startTestbed(trust, settings) {
  const dir = mkdtempSync(join(root, 'testbed-'));
  const args = [`portal.cert=${trust.tls}/portal.pem`, `portal.key=${trust.tls}/portal.key`,
    `update.pubkey-out=${dir}/update-public-key`, ...settings].flatMap((s) => ['--set', s]);
  const ready = join(dir, 'ready');
  const child = spawn(testbedProgram, [...args, '--journal', join(dir, 'journal'),
    '--ready-file', ready], { stdio: ['ignore', 'ignore', 'inherit'] });
  if (!(await waitForFile(ready, 15000, child))) {
    await stopProcess(child);
    fail(`karu-testbed did not come up (exit ${child.exitCode})`);
  }
  return {
    async stop() {
      await stopProcess(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

function portalAccounts() {
  return [[numberA, 'A'], [numberB, 'B']].flatMap(([n, cls]) => [
    `portal.user.${n}.password=${encodeURIComponent(password)}`, `portal.user.${n}.class=${cls}`]);
}

// The browser operations of the logon sequence, timed as TimingBrowser does.
// They go straight through the DevTools protocol (Page.navigate,
// Page.loadEventFired, Runtime.evaluate in the page's main world): the
// least a driver can add, where page.evaluate() of a script text costs
// several milliseconds more per step.
class TimedPage {
  constructor(page, cdp) {
    this.page = page;
    this.cdp = cdp;
    this.loadMs = 0;
    this.domMs = 0;
    this.loads = 0;
    this.steps = 0;
  }

  // Runs one of our browser's scripts, wrapped the same way.
  async run(body) {
    const t = performance.now();
    const script = `(function(){try{return {ok:true,value:(function(){${body}})()};}` +
      `catch(e){return {ok:false,error:String(e)};}})()`;
    const r = await this.cdp.send('Runtime.evaluate', { expression: script, returnByValue: true });
    this.domMs += performance.now() - t;
    ++this.steps;
    const v = r.result && r.result.value;
    if (!v || !v.ok) throw new Error(`page script failed: ${v ? v.error : JSON.stringify(r)}`);
    return v.value;
  }

  // The next load event of the page's main frame.
  nextLoad() {
    return new Promise((resolve, reject) => {
      const limit = setTimeout(() => reject(new Error('no page load within 10 s')), 10000);
      this.cdp.once('Page.loadEventFired', () => {
        clearTimeout(limit);
        resolve();
      });
    });
  }

  // An action that loads a new document, then the wait for its load event.
  // As in TimingBrowser, the load is timed from the end of a DOM step that
  // starts it (its script counts as a DOM step) and from the start of a
  // navigation, which our browser only starts and returns.
  async loading(action, { domStep }) {
    const loaded = this.nextLoad();
    let t = performance.now();
    await action();
    if (domStep) t = performance.now();
    await loaded;
    this.loadMs += performance.now() - t;
    ++this.loads;
  }

  navigate(target) {
    return this.loading(() => this.cdp.send('Page.navigate', { url: target }), { domStep: false });
  }
  location() { return this.page.url(); }
  bodyText() { return this.run("return document.body?document.body.innerText:'';"); }
  elementById(id) {
    return this.run(`var e=document.getElementById(${JSON.stringify(id)});if(!e)return 'none';` +
      "if(e instanceof HTMLInputElement)return 'input';" +
      "if(e instanceof HTMLFormElement)return 'form';return 'other';");
  }
  setInputValue(id, value) {
    return this.run(`var e=document.getElementById(${JSON.stringify(id)});` +
      `if(!(e instanceof HTMLInputElement))throw new TypeError('not an input');` +
      `e.value=${JSON.stringify(value)};`);
  }
  submitForm(id) {
    return this.loading(() => this.run(`var f=document.getElementById(${JSON.stringify(id)});` +
      "if(!(f instanceof HTMLFormElement))throw new TypeError('not a form');" +
      'HTMLFormElement.prototype.submit.call(f);'), { domStep: true });
  }
  click(id) {
    return this.loading(() => this.run(`var e=document.getElementById(${JSON.stringify(id)});` +
      "if(!e)throw new TypeError('no element');HTMLElement.prototype.click.call(e);"),
    { domStep: true });
  }
}

// The page checks of the logon sequence in their order; true when signed on.
async function portalPages(b, number) {
  const at = (pageUrl) => b.location().startsWith(pageUrl);
  await b.navigate(url.probe);
  // Chromium shows the probe's address with the path "/" added.
  if (at(url.probe + '/')) return true;
  if (at(url.logon)) {
    if ((await b.bodyText()).includes(successText)) return true;
    const user = await b.elementById('username');
    const pass = await b.elementById('password');
    const form = await b.elementById('staticForm');
    if (user === 'input' && pass === 'input' && form === 'form') {
      await b.setInputValue('username', number);
      await b.setInputValue('password', password);
      await b.submitForm('staticForm');
    }
  }
  if (at(url.mobile)) {
    if ((await b.bodyText()).includes(successText)) return true;
    if ((await b.elementById('submitto')) !== 'none') await b.click('submitto');
  }
  if (at(url.disclaimer)) {
    if ((await b.elementById('agree')) !== 'none') await b.click('agree');
  }
  return at(url.newUser);
}

async function runOnce(trust, page, cdp, scene, number) {
  const testbed = await startTestbed(trust, [...portalAccounts(), ...scene]);
  try {
    const b = new TimedPage(page, cdp);
    const t = performance.now();
    const ok = await portalPages(b, number);
    const total = performance.now() - t;
    return { ok, total, loads: b.loadMs, dom: b.domMs, rest: total - b.loadMs - b.domMs,
      pageLoads: b.loads, domSteps: b.steps, location: page.url() };
  } finally {
    await testbed.stop();
  }
}

async function launch(trust) {
  return chromium.launch({
    executablePath: chromiumProgram,
    headless: true,
    env: { ...process.env, HOME: trust.home },
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-pings', '--disable-domain-reliability', '--no-proxy-server', '--no-first-run',
      '--disable-client-side-phishing-detection'],
  });
}

// Pss of this script's child processes and all their descendants, in MB:
// the browser and its helpers (nothing else is running by then).
function childTreePssMb() {
  const parent = new Map();
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'latin1');
      parent.set(Number(e), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* ended meanwhile */ }
  }
  const tree = [process.pid];
  for (let i = 0; i < tree.length; ++i)
    for (const [pid, ppid] of parent) if (ppid === tree[i]) tree.push(pid);
  let kb = 0;
  for (const pid of tree.slice(1)) {
    try {
      const m = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1'));
      if (m) kb += Number(m[1]);
    } catch { /* ended meanwhile */ }
  }
  return kb / 1024;
}

function median(v) {
  const s = [...v].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : 0;
}

const flows = [
  { name: 'already_online', scene: ['portal.state.signed_on=1'], number: numberA },
  { name: 'already_signed_on', scene: ['portal.state.signed_on=1', 'portal.keep_intercepting=1'],
    number: numberA },
  { name: 'class_a', scene: [], number: numberA },
  { name: 'class_b', scene: [], number: numberB, pss: true },
];

const trust = await installTrust();
const out = (line) => process.stdout.write(line + '\n');
for (const f of flows) {
  // A fresh browser with its one page per flow: its first logon is the cold one.
  const t = performance.now();
  const browser = await launch(trust);
  const page = await (await browser.newContext()).newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Page.enable');
  const launchMs = performance.now() - t;
  try {
    const warm = { total: [], loads: [], dom: [], rest: [] };
    let cold;
    for (let i = 0; i <= runs; ++i) {
      const s = await runOnce(trust, page, cdp, f.scene, f.number);
      if (!s.ok) fail(`${f.name}: logon failed at ${s.location}`);
      if (i === 0) {
        cold = s;
        if (f.pss) {
          await sleep(1000);
          out(`peer_pss_after_first_logon: ${childTreePssMb().toFixed(1)} MB`);
        }
        continue;
      }
      for (const k of Object.keys(warm)) warm[k].push(s[k]);
      if (i === runs) {
        out(`peer_portal_logon_${f.name}_page_loads: ${s.pageLoads} count`);
        out(`peer_portal_logon_${f.name}_dom_steps: ${s.domSteps} count`);
      }
    }
    out(`peer_portal_logon_${f.name}_cold_total: ${(launchMs + cold.total).toFixed(1)} ms`);
    out(`peer_portal_logon_${f.name}_cold_launch: ${launchMs.toFixed(1)} ms`);
    out(`peer_portal_logon_${f.name}_warm_total: ${median(warm.total).toFixed(1)} ms`);
    out(`peer_portal_logon_${f.name}_warm_page_loads: ${median(warm.loads).toFixed(1)} ms`);
    out(`peer_portal_logon_${f.name}_warm_dom_steps: ${median(warm.dom).toFixed(1)} ms`);
    out(`peer_portal_logon_${f.name}_warm_rest: ${median(warm.rest).toFixed(1)} ms`);
  } finally {
    await browser.close();
  }
}
