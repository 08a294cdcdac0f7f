'use strict';
// A real browser judges the object server's pages: playwright-core drives Debian's headless
// chromium, which loads the pages from HOST:PORT, types and clicks as a person would, and curl
// reads back what changed. The server may name its objects by another address than the one
// the browser reaches it at (NAMED, "address:port", by default HOST:PORT): a server bound to
// loop-back names itself by the machine's LAN address, where nothing listens. The pages'
// requests and links must then still go where the browser reached the page.
//
// Usage: node objserver_pages.js HOST PORT WORKDIR SCENARIO [NAMED]. Exits 0 when every check
// of the scenario held, 1 when one failed, 77 when no browser can start here. The browser's
// pids go to WORKDIR/browser.pids, so that the test can end them should this script die first.
const { chromium } = require('playwright-core');
const { execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');

const [HOST, PORT, WORK, SCENARIO, NAMED_ARG] = process.argv.slice(2);
const SERVER = `${HOST}:${PORT}`;
const ORIGIN = `http://${SERVER}`;
// The server's own name, the start of its objects' names.
const NAMED = NAMED_ARG || SERVER;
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
    check(false, `a ${dialog.type()} opened on ${page.url()}: ${JSON.stringify(dialog.message())}`);
    dialog.dismiss().catch(() => {});
  });
  page.on('pageerror', (error) => check(false, `script error on ${page.url()}: ${error.message}`));
}

// The value of a field as its JSON reply gives it ({ "Type": value }).
function fieldValue(object, field) {
  const reply = curl('GET', `${object}&${field}?format=json`);
  check(reply.status === 200, `GET of ${field}: ${reply.status} ${reply.body}`);
  try {
    return Object.values(JSON.parse(reply.body))[0];
  } catch (e) {
    check(false, `the reply of ${field} is no JSON: ${JSON.stringify(reply.body)}`);
    return undefined;
  }
}

// The row of a field of the page's top table, found by the field's name in its second cell.
function rowOf(page, field) {
  return page.locator(`xpath=/html/body/table[1]/tbody/tr[td[2][normalize-space(.)=${JSON.stringify(field)}]]`);
}

// The rows of a list field's nested table.
function itemRows(page, field) {
  return rowOf(page, field).locator('xpath=td[3]/table/tbody/tr');
}

// Clicks and waits for the request of `method` the click sends and for the page's reload
// (the page script reloads when the server answers 200 with an empty body).
async function clickAndReload(page, control, method) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === method),
    page.waitForEvent('load'),
    control.click(),
  ]);
  check(response.status() === 200, `${method} ${response.url()}: ${response.status()}`);
  return response;
}

// Opens a dialog of the page (the overlay) with a click, which loads it from `source` (a
// path of the commands folder); resolves once `ready` shows in it.
async function openDialog(page, control, ready, source) {
  const [loaded] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname.startsWith('/commands/')),
    control.click(),
  ]);
  const asked = decodeURIComponent(new URL(loaded.url()).pathname);
  check(asked === source && loaded.status() === 200, `the dialog loaded ${asked} (${loaded.status()}), not ${source}`);
  await page.locator(`#data ${ready}`).waitFor({ state: 'attached' });
  check(await page.locator('#overlay').evaluate((e) => getComputedStyle(e).visibility) === 'visible',
        'the dialog layer is not shown');
}

async function background(locator) {
  return locator.evaluate((e) => getComputedStyle(e).backgroundColor);
}

const YELLOW = 'rgb(255, 255, 0)';

// The page of the pump, asked for without a format word: its heading, the type links (each
// followed answers the type's description), the nested table of its list, a control for
// every field and the dialog layer hidden. A screenshot goes to the build tree.
async function pageShowsTheObject(browser) {
  const page = await newPage(browser);
  const response = await page.goto(`${ORIGIN}${PUMP}`);
  check(response.status() === 200, `page: ${response.status()}`);
  check((await page.locator('h1').innerText()) === `${NAMED}${PUMP}`, `heading ${await page.locator('h1').innerText()}`);
  check((await page.locator('h2 a').innerText()) === 'ObjServer::Pump', 'the type heading does not name the class');
  const typeLinks = await page.locator('a[href^="/types/"]').evaluateAll((links) => links.map((a) => a.href));
  check(typeLinks.length >= 6, `type links: ${typeLinks.length}`);
  for (const link of new Set(typeLinks)) {
    const type = await page.request.get(link);
    check(type.status() === 200, `the type link ${link} answers ${type.status()}`);
  }
  // Every link (types, the linked object, the root) leads where the browser reached the page.
  const links = await page.locator('a').evaluateAll((all) => all.map((a) => a.href));
  for (const link of links) check(link.startsWith(`${ORIGIN}/`), `the link ${link} leaves ${ORIGIN}`);
  check(await page.locator('body > table table').count() >= 1, 'no nested table');
  check(await itemRows(page, 'ports').count() === 2, 'the list of ports does not show its two items');
  const buttons = await page.locator('input[type=button]').evaluateAll((all) => all.map((b) => b.value));
  for (const label of ['set', 'delete', 'add', 'edit', 'clear', 'new', 'open in json editor', 'cancel'])
    check(buttons.includes(label), `no "${label}" button`);
  // The server registers no save command: a "save all" button could only fail.
  check(!buttons.includes('save all'), 'a "save all" button where nothing saves');
  for (const [field, control] of [['gain', 'input[type=text]'], ['label', 'input[type=text]'], ['mode', 'select']])
    check(await rowOf(page, field).locator(control).count() === 1, `${field} has no ${control}`);
  check(await rowOf(page, 'mode').locator('option[selected]').innerText() === 'VYN\u00a0\u00a0\u00a0',
        'the enumeration does not preselect its value');
  check(await page.locator('#overlay').evaluate((e) => getComputedStyle(e).visibility) === 'hidden',
        'the dialog layer shows at load');
  const artefacts = process.env.VX_ARTEFACTS || WORK;
  fs.mkdirSync(artefacts, { recursive: true });
  await page.screenshot({ path: path.join(artefacts, 'pump.png'), fullPage: true });
}

// Typing into a field's control and pressing its "set" button stores the value: curl reads
// it back, and the reloaded page shows it. Editing colours a text box until it is set.
const FIELD_CASES = [
  { field: 'label', control: 'input[type=text]', value: 'pumped up', expected: 'pumped up' },
  { field: 'gain', control: 'input[type=text]', value: '2.75', expected: 2.75 },
  { field: 'mode', control: 'select', value: 'NON_VYN', expected: 'NON_VYN' },
];

async function fieldControlsSetValues(browser) {
  const page = await newPage(browser);
  await page.goto(`${ORIGIN}${PUMP}`);
  for (const c of FIELD_CASES) {
    const row = rowOf(page, c.field);
    const control = row.locator(c.control);
    if (c.control === 'select') {
      await control.selectOption(c.value);
    } else {
      await control.fill(c.value);
      await control.press('Tab');
      check(await background(control) === YELLOW, `${c.field}: an edited box is not marked`);
    }
    await clickAndReload(page, row.locator('input[value=set]'), 'PUT');
    check(fieldValue(PUMP, c.field) === c.expected, `${c.field}: curl reads ${JSON.stringify(fieldValue(PUMP, c.field))}`);
    const shown = c.control === 'select' ? await rowOf(page, c.field).locator('option[selected]').getAttribute('value')
                                         : await rowOf(page, c.field).locator(c.control).inputValue();
    check(shown === c.value, `${c.field}: the reloaded page shows ${JSON.stringify(shown)}`);
    check(await background(rowOf(page, c.field).locator(c.control)) !== YELLOW, `${c.field}: still marked after set`);
  }
}

// A list's "add" opens the new-instance dialog; "cancel" closes it without a request, and
// its "add" posts the typed value, so the list grows. An item's "delete" removes it.
async function listControlsAddAndDelete(browser) {
  const page = await newPage(browser);
  await page.goto(`${ORIGIN}${PUMP}`);
  let posted = 0;
  page.on('request', (r) => { if (r.method() === 'POST') posted++; });
  const add = rowOf(page, 'ports').locator('xpath=td[4]/input[@value="add"]');
  await openDialog(page, add, '#new_data_0', '/commands/newinstance/List<F64>');
  await page.locator('input[name=cancel_data]').click();
  check(await page.locator('#overlay').evaluate((e) => getComputedStyle(e).visibility) === 'hidden', 'cancel left the dialog');
  check(posted === 0, 'cancel posted');
  await openDialog(page, add, '#new_data_0', '/commands/newinstance/List<F64>');
  check(await page.locator('#new_data_0').getAttribute('size') === '8', 'a number is not typed into a box of size 8');
  await page.locator('#new_data_0').fill('7.5');
  await clickAndReload(page, page.locator('#savebutton'), 'POST');
  check(JSON.stringify(fieldValue(PUMP, 'ports')) === '[1,2,7.5]', `ports after add: ${JSON.stringify(fieldValue(PUMP, 'ports'))}`);
  check(await itemRows(page, 'ports').count() === 3, 'the page does not show the added item');

  await clickAndReload(page, itemRows(page, 'ports').first().locator('input[value=delete]'), 'DELETE');
  check(JSON.stringify(fieldValue(PUMP, 'ports')) === '[2,7.5]', `ports after delete: ${JSON.stringify(fieldValue(PUMP, 'ports'))}`);
  check(await itemRows(page, 'ports').count() === 2, 'the page still shows the deleted item');
}

// The objects a link may designate, from the dialog's selection.
async function candidates(page) {
  return page.locator('#link_id option').evaluateAll((options) => options.map((o) => o.text));
}

// A link's "edit" lists the candidates (sorted, from linkcandidates) and sets the chosen
// one; "clear" empties the link, which then shows {null}. A list of links adds a chosen
// object with its own "add".
async function linkControlsEditAndClear(browser) {
  const page = await newPage(browser);
  await page.goto(`${ORIGIN}${PUMP}`);
  const spare = `${NAMED}/resources/root/spare`;
  await openDialog(page, rowOf(page, 'peer').locator('input[value=edit]'), '#link_id', '/commands/linkcandidates/Object');
  const names = await candidates(page);
  check(JSON.stringify(names) === JSON.stringify([...names].sort()), `candidates not sorted: ${names}`);
  for (const object of ['calc', 'pump', 'spare'])
    check(names.includes(`${NAMED}/resources/root/${object}`), `${object} is not a candidate: ${names}`);
  await page.locator('#link_id').selectOption({ label: spare });
  await clickAndReload(page, page.locator('#savebutton'), 'PUT');
  check(fieldValue(PUMP, 'peer') === spare, `peer after edit: ${fieldValue(PUMP, 'peer')}`);
  check(await rowOf(page, 'peer').locator('xpath=td[3]/a').innerText() === spare, 'the page does not show the new link');
  // Followed, the link shows the linked object's page.
  await Promise.all([page.waitForEvent('load'), rowOf(page, 'peer').locator('xpath=td[3]/a').click()]);
  check(page.url() === `${ORIGIN}/resources/root/spare`, `the link went to ${page.url()}`);
  check((await page.locator('h1').innerText()) === spare, `the linked page shows ${await page.locator('h1').innerText()}`);
  await page.goto(`${ORIGIN}${PUMP}`);

  await clickAndReload(page, rowOf(page, 'peer').locator('input[value=clear]'), 'PUT');
  check(fieldValue(PUMP, 'peer') === '', `peer after clear: ${JSON.stringify(fieldValue(PUMP, 'peer'))}`);
  check(await rowOf(page, 'peer').locator('xpath=td[3]').innerText() === '{null}', 'an empty link does not show {null}');

  await page.goto(`${ORIGIN}/resources/root/calc`);
  const parts = rowOf(page, 'parts');
  await openDialog(page, parts.locator('xpath=td[4]/input[@value="add"]'), '#link_id', '/commands/linkcandidates/Shell::Part');
  check(JSON.stringify(await candidates(page)) === JSON.stringify([spare]), `parts candidates: ${await candidates(page)}`);
  await clickAndReload(page, page.locator('#savebutton'), 'POST');
  check(JSON.stringify(fieldValue('/resources/root/calc', 'parts')) === JSON.stringify([spare, spare]),
        `parts after add: ${JSON.stringify(fieldValue('/resources/root/calc', 'parts'))}`);
  check(await itemRows(page, 'parts').count() === 2, 'the page does not show the added link');
}

// The edit page of the pump's label in JSON: its title and heading name the object and the
// element, its text area holds exactly what a GET of the label in JSON answers.
async function editPageShowsTheReply(browser) {
  const reply = curl('GET', `${PUMP}&label?format=json`);
  check(reply.status === 200, `GET of the label: ${reply.status}`);
  const page = await newPage(browser);
  const response = await page.goto(`${ORIGIN}${PUMP}&label?format=json&edit=`);
  check(response.status() === 200, `edit page: ${response.status()}`);
  const title = `${NAMED}${PUMP} label`;
  check((await page.title()) === title, `title ${JSON.stringify(await page.title())} != ${JSON.stringify(title)}`);
  check((await page.locator('h1').innerText()).trim() === title, 'heading differs from the title');
  const text = await page.locator('textarea#data').inputValue();
  check(text === reply.body.replace(/\r\n/g, '\n'), `text area ${JSON.stringify(text)} != reply ${JSON.stringify(reply.body)}`);
  check(await page.locator('input[type=button]').count() === 2, 'the save and cancel buttons are missing');
}

// The editor windows of an object page, in JSON and in the text format: the object's text
// edited (a new name and label) and saved creates that object, the editor closes and the
// page that opened it goes to the new object.
const EDIT_CASES = [
  { button: 'edit_json', name: 'pump_json', edit: (text, name) => {
    const doc = JSON.parse(text);
    const fields = Object.values(doc)[0];
    fields.name = name;
    fields.label = 'edited as json';
    return JSON.stringify(doc, null, 1);
  }, label: 'edited as json' },
  { button: 'edit_vexa', name: 'pump_text', edit: (text, name) =>
    text.replace(/^(\s*)name=.*$/m, `$1name=${name}`).replace(/^(\s*)label=.*$/m, '$1label=edited as text'),
    label: 'edited as text' },
];

async function editorSavesAnObject(browser, cases) {
  const page = await newPage(browser);
  for (const c of cases) {
    await page.goto(`${ORIGIN}${PUMP}`);
    const [editor] = await Promise.all([page.waitForEvent('popup'), page.locator(`input[name=${c.button}]`).click()]);
    try {
      watch(editor);
      await editor.waitForLoadState();
      const area = editor.locator('textarea#data');
      const name = `${NAMED}/resources/root/${c.name}`;
      await area.fill(c.edit(await area.inputValue(), name));
      const [post] = await Promise.all([
        editor.waitForResponse((r) => r.request().method() === 'POST'),
        editor.waitForEvent('close'),
        page.waitForURL(`${ORIGIN}/resources/root/${c.name}`),
        editor.locator('input[value*=save]').click(),
      ]);
      check(post.url() === `${ORIGIN}/commands/edit/${PUMP}`, `${c.button}: posted to ${post.url()}`);
      // The reply (the new object's full name) moved the opener there; the editor has closed.
      check(post.status() === 200, `${c.button}: reply ${post.status()}`);
      check((await page.locator('h1').innerText()) === name, `${c.button}: the opener shows ${await page.locator('h1').innerText()}`);
      check(fieldValue(`/resources/root/${c.name}`, 'label') === c.label, `${c.button}: the created object's label`);
      check(fieldValue(PUMP, 'label') === 'abc', `${c.button}: the edited object changed`);
    } catch (e) {
      check(false, `${c.button}: ${e.message.split('\n')[0]}`);
    } finally {
      if (!editor.isClosed()) await editor.close();
    }
  }
}

// Texts that would break out of an attribute, a script string, a script block or a text area,
// or that already look like an entity. Each payload that ran would open an alert or rename the
// document.
const HOSTILE = [
  'a<b>bold</b><img src=x onerror="alert(1)">',
  'say "hi" onmouseover="alert(1)"',
  "it's'); alert(1); ('",
  "back\\slash\\'); alert(1); //",
  'two\nlines</textarea><script>alert(1)</script>',
  "x</script><script>document.title='owned'</script>y",
  '&lt;b&gt; &amp; &#39;',
];

// What the HTML parser makes of a text in an attribute or an element: line ends become "\n".
function parsed(text) {
  return text.replace(/\r\n?/g, '\n');
}

// Nothing of a text became markup: the page's own script is its only one, and no element of
// the payloads exists.
async function nothingInjected(page, what) {
  check(await page.locator('script').count() === 1, `${what}: a script element was injected`);
  check(await page.locator('body b, body img').count() === 0, `${what}: markup was injected`);
  check((await page.title()) === '', `${what}: the document's title became ${JSON.stringify(await page.title())}`);
}

// A pump named `name` (no "/" in it) created over HTTP; its full name.
function createPump(name) {
  const full = `${NAMED}/resources/root/${name}`;
  const doc = { 'ObjServer::Pump': { name: full, label: 'hostile name', ports: [] } };
  const reply = curl('POST', '/commands/edit/', `json:${JSON.stringify(doc)}`);
  check(reply.status === 200 && reply.body === full, `create ${JSON.stringify(name)}: ${reply.status} ${reply.body}`);
  return full;
}

// Values: the pump's label set to each text shows literally in its box, the box's own record
// of the text (the script string its edit mark compares with) is the text, and "set" sends it
// back unchanged; its edit page shows it in the text area.
async function valuesShowLiterally(page, text) {
  const what = `value ${JSON.stringify(text)}`;
  check(curl('PUT', `${PUMP}&label`, text).status === 200, `${what}: PUT`);
  await page.goto(`${ORIGIN}${PUMP}`);
  await nothingInjected(page, what);
  const box = rowOf(page, 'label').locator('input[type=text]');
  check(await box.getAttribute('value') === parsed(text), `${what}: the box holds ${JSON.stringify(await box.getAttribute('value'))}`);
  if (!/[\r\n]/.test(text)) {
    // A text box holds no line break; the rest of the checks type the text.
    await box.fill('changed');
    await box.press('Tab');
    await box.fill(text);
    await box.press('Tab');
    check(await background(box) !== YELLOW, `${what}: the page's record of the value differs from it`);
    await clickAndReload(page, rowOf(page, 'label').locator('input[value=set]'), 'PUT');
    check(fieldValue(PUMP, 'label') === text, `${what}: set sent back ${JSON.stringify(fieldValue(PUMP, 'label'))}`);
    await nothingInjected(page, `${what} after set`);
  }
  const reply = curl('GET', `${PUMP}&label?format=json`);
  await page.goto(`${ORIGIN}${PUMP}&label?format=json&edit=`);
  check(await page.locator('textarea#data').inputValue() === parsed(reply.body), `${what}: the edit page's text area`);
  check(await page.locator('script').count() === 1, `${what}: the edit page got a script element`);
  check((await page.title()) === `${NAMED}${PUMP} label`, `${what}: the edit page's title`);
}

// Names: an object named by each text shows its name literally in its heading, in its edit
// page's title, in a link to it and among link candidates; the page's script addresses it (a
// field set through its page reaches it), and choosing it as a candidate sets the link to it.
async function namesShowLiterally(page, text) {
  const what = `name ${JSON.stringify(text)}`;
  const full = createPump(text);
  if (!/[\r\n]/.test(text)) {
    // A name with a line break has no URL (the server refuses control characters).
    const url = `${ORIGIN}/resources/root/${encodeURIComponent(text)}`;
    await page.goto(url);
    await nothingInjected(page, what);
    check(await page.locator('h1').textContent() === full, `${what}: heading ${JSON.stringify(await page.locator('h1').textContent())}`);
    await rowOf(page, 'label').locator('input[type=text]').fill('set through its page');
    await clickAndReload(page, rowOf(page, 'label').locator('input[value=set]'), 'PUT');
    check(fieldValue(`/resources/root/${encodeURIComponent(text)}`, 'label') === 'set through its page',
          `${what}: the page's set did not reach the object`);
    await page.goto(`${url}?format=text&edit=`);
    check((await page.title()) === full, `${what}: edit page title ${JSON.stringify(await page.title())}`);
    check(await page.locator('script').count() === 1, `${what}: the edit page got a script element`);
  }
  check(curl('PUT', `${PUMP}&peer`, full).status === 200, `${what}: PUT of the link`);
  await page.goto(`${ORIGIN}${PUMP}`);
  await nothingInjected(page, `${what} as a link`);
  check(await rowOf(page, 'peer').locator('xpath=td[3]/a').textContent() === full, `${what}: the link shows another text`);
  check(curl('PUT', `${PUMP}&peer`, '').status === 200, `${what}: PUT of an empty link`);
  // The candidates come as lines of a command's reply: a name with a line break is a case of
  // its own.
  if (!/[\r\n]/.test(text)) await chosenAsCandidate(page, what, full);
}

// The link's candidates dialog lists the object under its full name, and choosing it sets the
// link to it.
async function chosenAsCandidate(page, what, full) {
  await page.goto(`${ORIGIN}${PUMP}`);
  await openDialog(page, rowOf(page, 'peer').locator('input[value=edit]'), '#link_id', '/commands/linkcandidates/Object');
  const options = await page.locator('#link_id option').evaluateAll((all) => all.map((o) => o.textContent));
  if (!check(options.includes(full), `${what}: not among the candidates ${JSON.stringify(options)}`)) return;
  await page.locator('#link_id').selectOption({ index: options.indexOf(full) });
  await clickAndReload(page, page.locator('#savebutton'), 'PUT');
  check(fieldValue(PUMP, 'peer') === full, `${what}: the chosen candidate set ${JSON.stringify(fieldValue(PUMP, 'peer'))}`);
  await nothingInjected(page, `${what} chosen`);
}

async function lineBreakNameIsACandidate(browser) {
  const page = await newPage(browser);
  const text = HOSTILE.find((t) => t.includes('\n'));
  await chosenAsCandidate(page, `name ${JSON.stringify(text)}`, createPump(text));
}

async function hostileTextsShowLiterally(browser) {
  const page = await newPage(browser);
  for (const text of HOSTILE) {
    for (const show of [valuesShowLiterally, namesShowLiterally]) {
      try {
        await show(page, text);
      } catch (e) {
        check(false, `${show.name} ${JSON.stringify(text)}: ${e.message.split('\n')[0]}`);
      }
    }
  }
}

// A field's reply carries what a client wrote into the field: whatever format the URL names
// (none, the html of pages included), a browser that opens it on the server's own origin is
// told what it is, and nothing of the text runs or becomes markup.
async function fieldRepliesRunNothing(browser) {
  const page = await newPage(browser);
  for (const text of [...HOSTILE, '<script>alert(1)</script>']) {
    check(curl('PUT', `${PUMP}&label`, text).status === 200, `value ${JSON.stringify(text)}: PUT`);
    for (const query of ['', '?format=html', '?format=text', '?format=json', '?format=json_noversion']) {
      const what = `value ${JSON.stringify(text)} at &label${query}`;
      try {
        const response = await page.goto(`${ORIGIN}${PUMP}&label${query}`);
        const type = response.headers()['content-type'] || '';
        check(response.status() === 200 && type !== '' && !type.startsWith('text/html'), `${what}: ${response.status()} served as ${type}`);
        check(await page.locator('script, body b, body img').count() === 0, `${what}: markup was injected`);
        check((await page.title()) !== 'owned', `${what}: the document's title became "owned"`);
      } catch (e) {
        check(false, `${what}: ${e.message.split('\n')[0]}`);
      }
    }
  }
}

// Requests a page may send without asking the server first (simple cross-origin requests):
// an object created through the edit command and an item added to the pump's list. Resolves
// with the number the browser sent.
async function sendSimpleRequests(page, name) {
  const doc = JSON.stringify({ 'ObjServer::Pump': { name: `${NAMED}/resources/root/${name}`, label: name, ports: [] } });
  return page.evaluate(async ({ origin, pump, doc }) => {
    const simple = { mode: 'no-cors', method: 'POST', headers: { 'Content-Type': 'text/plain' } };
    const requests = [
      fetch(`${origin}/commands/edit/`, { ...simple, body: `json:${doc}` }),
      fetch(`${origin}${pump}&ports`, { ...simple, body: 'native:666' }),
    ];
    return (await Promise.allSettled(requests)).filter((r) => r.status === 'fulfilled').length;
  }, { origin: ORIGIN, pump: PUMP, doc });
}

// The same requests change the tree when the server's own page sends them, and change nothing
// when a page of another origin (a server of this script's own on another loopback port) does.
async function otherOriginChangesNothing(browser) {
  const page = await newPage(browser);
  await page.goto(`${ORIGIN}${PUMP}`);
  check(await sendSimpleRequests(page, 'welcome') === 2, 'the own page could not send its requests');
  check(fieldValue('/resources/root/welcome', 'label') === 'welcome', 'the own page did not create its object');
  check(JSON.stringify(fieldValue(PUMP, 'ports')) === '[1,2,666]', 'the own page did not add its item');

  const elsewhere = http.createServer((request, response) => response.end('<title>elsewhere</title>'));
  await new Promise((resolve) => elsewhere.listen(0, HOST, resolve));
  try {
    await page.goto(`http://${HOST}:${elsewhere.address().port}/`);
    check(await sendSimpleRequests(page, 'planted') === 2, 'the browser did not send the requests of the other page');
  } finally {
    elsewhere.close();
  }
  check(curl('GET', '/resources/root/planted&label?format=json').status === 404, 'a page of another origin created an object');
  check(JSON.stringify(fieldValue(PUMP, 'ports')) === '[1,2,666]', 'a page of another origin added a list item');
}

const SCENARIOS = {
  'page-shows-the-object': pageShowsTheObject,
  'field-controls-set-values': fieldControlsSetValues,
  'list-controls-add-and-delete': listControlsAddAndDelete,
  'link-controls-edit-and-clear': linkControlsEditAndClear,
  'edit-page-shows-the-reply': editPageShowsTheReply,
  'text-editor-saves-an-object': (browser) => editorSavesAnObject(browser, EDIT_CASES.filter((c) => c.button === 'edit_vexa')),
  'json-editor-saves-an-object': (browser) => editorSavesAnObject(browser, EDIT_CASES.filter((c) => c.button === 'edit_json')),
  'hostile-texts-show-literally': hostileTextsShowLiterally,
  'field-replies-run-nothing': fieldRepliesRunNothing,
  'line-break-name-is-a-candidate': lineBreakNameIsACandidate,
  'other-origin-changes-nothing': otherOriginChangesNothing,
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
