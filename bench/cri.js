// The usual alternative: one DevTools Protocol action from Node.js with the
// chrome-remote-interface library, as a script would be written for it.
//
//   node cri.js <port> eval <expression>           print the value
//   node cri.js <port> list                        print the target list
//   node cri.js <port> screenshot <params> <file>  Page.captureScreenshot
'use strict';
const fs = require('fs');
const CDP = require('chrome-remote-interface');

async function main() {
  const [port, mode, arg, file] = process.argv.slice(2);
  const where = { host: '127.0.0.1', port: Number(port) };
  if (mode === 'list') {
    const targets = await CDP.List(where);
    process.stdout.write(JSON.stringify(targets, null, 2) + '\n');
    return;
  }
  const client = await CDP({
    ...where,
    target: (targets) => targets.find((t) => t.type === 'page' && t.webSocketDebuggerUrl),
  });
  try {
    if (mode === 'eval') {
      const { result, exceptionDetails } = await client.Runtime.evaluate({
        expression: arg, returnByValue: true, awaitPromise: true, userGesture: true,
      });
      if (exceptionDetails) throw new Error(exceptionDetails.text);
      process.stdout.write(String(result.value !== undefined ? result.value : result.type) + '\n');
    } else if (mode === 'screenshot') {
      const { data } = await client.Page.captureScreenshot(JSON.parse(arg));
      fs.writeFileSync(file, Buffer.from(data, 'base64'));
      process.stdout.write(file + '\n');
    } else {
      throw new Error('unknown mode ' + mode);
    }
  } finally {
    await client.close();
  }
}

main().catch((err) => {
  process.stderr.write('cri: ' + err.message + '\n');
  process.exitCode = 1;
});
