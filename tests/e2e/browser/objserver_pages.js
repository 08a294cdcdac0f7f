'use strict';
// A real browser judges the object server's pages: playwright-core drives Debian's headless
// chromium, which loads the pages through the server's own name (so that their scripts'
// requests are same-origin), types and clicks as a person would, and curl reads back what
// changed.
//
// Usage: node objserver_pages.js HOST PORT WORKDIR SCENARIO. Exits 0 when every check of the
// scenario held, 1 when one failed, 77 when no browser can start here. The browser's pids go
// to WORKDIR/browser.pids, so that the test can end them should this script die first.
const { chromium } = require('playwright-core');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const [HOST, PORT, WORK, SCENARIO] = process.argv.slice(2);
const SERVER = `${HOST}:${PORT}`;
const ORIGIN = `http://${SERVER}`;
const PUMP = '/resources/root/pump';
const NO_BROWSER = 77;
// Each wait of the page (a load, a request, a dialog) is bounded; a busy machine is slow.
const WAIT_MS = 60000;

const failures = [];
function check(ok, what) {
  if (!ok) {
    failures.push(what);
    console.log('FAIL:', what);
  }
  return ok;
}

// One request by curl, an outside client: { status, body }.
function curl(method, url, body) {
  const args = ['-s', '--noproxy', '*', '-m', '20', '-X', method, '-w', '\n%{http_code}', `${ORIGIN}${url}`];
  if (body !== undefined) args.push('--data-binary', '@-');
  const out = execFileSync('curl', args, { input: body === undefined ? '' : body }).toString('latin1');
  const cut = out.lastIndexOf('\n');
  return { status: Number(out.slice(cut + 1)), body: out.slice(0, cut) };
}

// The pids of this process's children (the browser, started detached in its group).
function childPids() {
  const pids = [];
  for (const task of fs.readdirSync('/proc/self/task')) {
    try {
      pids.push(...fs.readFileSync(`/proc/self/task/${task}/children`, 'utf8').split(' ').filter(Boolean));
    } catch (e) {
      // the thread ended while listing
    }
  }
  return pids;
}

async function launch() {
  const browser = await chromium.launch({
    executablePath: process.env.VX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-proxy-server'],
    timeout: WAIT_MS,
  });
  fs.writeFileSync(path.join(WORK, 'browser.pids'), childPids().join('\n') + '\n');
  return browser;
}

// A page whose every dialog (an alert of the page script's error path, or of injected
// script) and every script error fails the scenario.
async function newPage(browser) {
  const page = await browser.newPage();
  watch(page);
  return page;
}

function watch(page) {
  page.setDefaultTimeout(WAIT_MS);
  page.on('dialog', (dialog) => {
    check(false, `a ${dialog.type()} opened: ${JSON.stringify(dialog.message())}`);
    dialog.dismiss().catch(() => {});
  });
  page.on('pageerror', (error) => check(false, `script error on ${page.url()}: ${error.message}`));
}

// The edit page of the pump's label in JSON: its title and heading name the object and the
// element, its text area holds exactly what a GET of the label in JSON answers.
async function editPageShowsTheReply(browser) {
  const reply = curl('GET', `${PUMP}&label?format=json`);
  check(reply.status === 200, `GET of the label: ${reply.status}`);
  const page = await newPage(browser);
  const response = await page.goto(`${ORIGIN}${PUMP}&label?format=json&edit=`);
  check(response.status() === 200, `edit page: ${response.status()}`);
  const title = `${SERVER}${PUMP} label`;
  check((await page.title()) === title, `title ${JSON.stringify(await page.title())} != ${JSON.stringify(title)}`);
  check((await page.locator('h1').innerText()).trim() === title, 'heading differs from the title');
  const text = await page.locator('textarea#data').inputValue();
  check(text === reply.body.replace(/\r\n/g, '\n'), `text area ${JSON.stringify(text)} != reply ${JSON.stringify(reply.body)}`);
  check(await page.locator('input[type=button]').count() === 2, 'the save and cancel buttons are missing');
}

const SCENARIOS = {
  'edit-page-shows-the-reply': editPageShowsTheReply,
};

async function main() {
  const scenario = SCENARIOS[SCENARIO];
  if (!scenario) {
    console.log(`unknown scenario ${SCENARIO}; known: ${Object.keys(SCENARIOS).join(' ')}`);
    process.exit(2);
  }
  let browser;
  try {
    browser = await launch();
  } catch (e) {
    console.log(`the browser does not start: ${e.message}`);
    process.exit(NO_BROWSER);
  }
  try {
    await scenario(browser);
  } catch (e) {
    check(false, `scenario stopped: ${e.stack || e}`);
  } finally {
    await browser.close().catch(() => {});
  }
  console.log(failures.length ? `${failures.length} failed checks` : 'all checks passed');
  process.exit(failures.length ? 1 : 0);
}

main();
