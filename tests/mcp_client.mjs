// Drives `brovik mcp` through the protocol's own client library (npm
// @modelcontextprotocol/sdk, its stdio transport) and prints what it saw as
// one JSON object; e2e_mcp_test checks it.
//
//   node mcp_client.mjs <sdk dir> <brovik> <port> <scenario> <page url>
//
// Scenarios: page (initialize, tools/list, navigate, snapshot, click by ref,
// fill, evaluate, screenshot), faults (a covered button, a stale ref, a
// malformed argument, a dialog), cancel (a wait cancelled while it runs),
// reconnect (the session's page closed under it).

import http from 'node:http';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

const [sdkDir, brovik, port, scenario, pageURL] = process.argv.slice(2);
const sdk = (p) => import(pathToFileURL(`${sdkDir}/node_modules/@modelcontextprotocol/sdk/dist/esm/${p}`).href);
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');

// The whole environment (the library passes only a few variables on by
// default): TMPDIR, and a sanitizer's options.
const transport = new StdioClientTransport({
  command: brovik,
  args: ['mcp', '--port', port],
  env: { ...process.env },
  stderr: 'pipe',
});
let stderr = '';
transport.stderr.on('data', (d) => (stderr += d));
const client = new Client({ name: 'brovik-e2e', version: '1.0.0' });
const seen = {};
// The client tells the transport the version the server answered.
transport.setProtocolVersion = (v) => (seen.protocol = v);
await client.connect(transport);
seen.server = client.getServerVersion();

const call = (name, args, options) => client.callTool({ name, arguments: args }, undefined, options);
const text = (r) => r.content.filter((c) => c.type === 'text').map((c) => c.text).join('');
const evaluate = async (js) => text(await call('evaluate', { js })).trim();
// The ref of the first line of an outline that has `what` in it.
const refOf = (outline, what) => {
  const line = outline.split('\n').find((l) => l.includes(what));
  return line && line.match(/\[ref=([^\]]+)\]/)[1];
};
// A call's outcome with the error of a refused one.
const attempt = async (name, args) => {
  try {
    return { result: await call(name, args) };
  } catch (e) {
    return { code: e.code, message: e.message };
  }
};

// The width, height and whether the image data inflates to what they
// need (8-bit RGB or RGBA rows, each with its filter byte).
function decodePng(b64) {
  const buf = Buffer.from(b64, 'base64');
  if (buf.subarray(0, 8).toString('hex') !== '89504e470d0a1a0a') return { png: false };
  let off = 8, width = 0, height = 0, colour = 0, depth = 0;
  const idat = [];
  while (off + 8 <= buf.length) {
    const len = buf.readUInt32BE(off);
    const type = buf.subarray(off + 4, off + 8).toString('latin1');
    const data = buf.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      depth = data[8];
      colour = data[9];
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    off += 12 + len;
  }
  const channels = { 2: 3, 6: 4 }[colour];
  const raw = zlib.inflateSync(Buffer.concat(idat));
  return { png: true, width, height, complete: depth === 8 && raw.length === height * (1 + width * channels) };
}

if (scenario === 'page') {
  const tools = (await client.listTools()).tools;
  seen.tools = Object.fromEntries(tools.map((t) => [t.name, t.inputSchema]));
  await call('navigate', { url: pageURL });
  const outline = text(await call('snapshot', {}));
  seen.outline = outline;
  const inc = refOf(outline, 'Sumar');
  seen.click = await call('click', { ref: inc });
  seen.clickTwice = await call('click', { ref: inc, count: 2 });
  seen.counter = await evaluate('count');
  const field = refOf(outline, 'textbox');
  seen.fill = await call('fill', { ref: field, text: 'hola mundo' });
  seen.value = await evaluate("document.querySelector('#name').value");
  seen.evaluate = await call('evaluate', { js: '[1 + 1, document.title]', json: true });
  const shot = await call('screenshot', {});
  seen.shotTypes = shot.content.map((c) => `${c.type} ${c.mimeType ?? ''}`.trim());
  seen.shot = decodePng(shot.content[0]?.data ?? '');
  seen.viewport = JSON.parse(
    text(await call('evaluate', { js: '[innerWidth * devicePixelRatio, innerHeight * devicePixelRatio]', json: true })),
  );
} else if (scenario === 'faults') {
  await call('navigate', { url: pageURL });
  seen.covered = await call('click', { selector: '#covered', timeout: 0 });
  const outline = text(await call('snapshot', {}));
  const inc = refOf(outline, 'Sumar');
  // The same page again: a new document, in which the old ref names
  // nothing.
  await call('navigate', { url: pageURL });
  seen.stale = await call('click', { ref: inc });
  seen.counterAfterStale = await evaluate('count');
  seen.malformed = await attempt('click', { ref: 7 });
  seen.unknown = await attempt('click', { selector: '#inc', force: true });
  seen.together = await attempt('click', { selector: '#inc', ref: inc });
  // An image written onto the stream of messages would break it.
  seen.ontoStdout = await attempt('screenshot', { out: '/dev/stdout' });
  // A confirm fails the click that opened it and every call after, until
  // the dialog tool answers it.
  seen.asking = await call('click', { selector: '#ask' });
  seen.whileOpen = await call('evaluate', { js: 'said' });
  seen.answer = await call('dialog', { action: 'accept' });
  seen.said = await evaluate('said');
} else if (scenario === 'cancel') {
  await call('navigate', { url: pageURL });
  // wait_text: cancelled a moment after it was sent, the next call must
  // not wait behind it.
  const waits = new AbortController();
  const waitText = call('wait_text', { text: 'nunca aparece', timeout: 30 }, { signal: waits.signal });
  waitText.catch(() => {});
  await new Promise((r) => setTimeout(r, 300));
  let start = Date.now();
  waits.abort('cancelado por la prueba');
  seen.afterWaitText = { value: await evaluate('count'), ms: Date.now() - start };

  // wait_js: its expression tells this script each time it is checked,
  // so that the cancel comes while the wait is known to be running.
  let checked;
  const firstCheck = new Promise((r) => (checked = r));
  let checks = 0;
  const server = http.createServer((req, res) => {
    checks++;
    checked();
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.end('ok');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const ping = `http://127.0.0.1:${server.address().port}/check`;
  const jsWaits = new AbortController();
  const waitJs = call('wait_js', { js: `fetch('${ping}').then(() => false)`, timeout: 30 }, { signal: jsWaits.signal });
  waitJs.catch(() => {});
  await firstCheck;
  start = Date.now();
  jsWaits.abort('cancelado por la prueba');
  seen.afterWaitJs = { value: await evaluate('1 + 2'), ms: Date.now() - start };

  // evaluate: one command waiting for a promise that never settles.
  let evaluated;
  const asked = new Promise((r) => (evaluated = r));
  server.removeAllListeners('request');
  server.on('request', (req, res) => {
    evaluated();
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.end('ok');
  });
  const evaluations = new AbortController();
  const never = call('evaluate', { js: `fetch('${ping}').then(() => new Promise(() => {}))` }, { signal: evaluations.signal });
  never.catch(() => {});
  await asked;
  start = Date.now();
  evaluations.abort('cancelado por la prueba');
  seen.afterEvaluate = { value: await evaluate('4 + 5'), ms: Date.now() - start };
  server.close();
  seen.checksSeen = checks > 0;
} else if (scenario === 'reconnect') {
  // The page the session is on closes under it; the next calls reach the
  // browser's first page again, a new tab.
  await call('navigate', { url: pageURL });
  const made = text(await call('tabs', { action: 'new', url: `${pageURL}?dos` }));
  const id = made.match(/^id=(\S+)/)[1];
  const tabs = JSON.parse(text(await call('tabs', { action: 'list' })));
  for (const t of tabs) {
    if (t.type === 'page' && t.id !== id) await call('tabs', { action: 'close', id: t.id });
  }
  seen.first = await call('evaluate', { js: 'location.search' });
  seen.second = await call('evaluate', { js: 'location.search' });
}

await client.close();
seen.stderr = stderr;
process.stdout.write(JSON.stringify(seen));
