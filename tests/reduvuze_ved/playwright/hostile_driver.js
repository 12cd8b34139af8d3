// A stand-in for the Playwright driver: it answers the handshake like the real
// one, then misbehaves on the first launchPersistentContext call (or at start)
// as KVARO_HOSTILE_MODE says.
'use strict';
const { spawn } = require('child_process');

const mode = process.env.KVARO_HOSTILE_MODE || '';
const marker = process.env.KVARO_HOSTILE_MARKER || 'kvaro-hostile';

function frame(text) {
  const body = Buffer.from(text);
  const head = Buffer.alloc(4);
  head.writeUInt32LE(body.length);
  return Buffer.concat([head, body]);
}
const send = (value) => process.stdout.write(frame(typeof value === 'string' ? value : JSON.stringify(value)));
const deep = (n) => '['.repeat(n) + ']'.repeat(n);

function leaveChild(detached) {
  // Holds our output open after we are gone.
  const child = spawn('/bin/sh', ['-c', 'sleep 60; : ' + marker], {
    stdio: ['ignore', 'inherit', 'ignore'],
    detached,
  });
  child.unref();
}

function misbehave(id) {
  switch (mode) {
    case 'deep_answer':
      return send(`{"id":${id},"result":{"context":${deep(60000)}}}`);
    case 'deep_event':
      return send(`{"guid":"browser-type","method":"noise","params":{"x":${deep(60000)}}}`);
    case 'huge_length': {
      const head = Buffer.alloc(4);
      head.writeUInt32LE(0xffffffff);
      return process.stdout.write(Buffer.concat([head, Buffer.from('{"id":1')]));
    }
    case 'claims_large_then_dies': {
      const head = Buffer.alloc(4);
      head.writeUInt32LE(120 * 1024 * 1024);
      return process.stdout.write(Buffer.concat([head, Buffer.alloc(1024 * 1024, 0x20)]), () => process.exit(0));
    }
    case 'not_json':
      return send('{"id": nope');
    case 'answer_missing_key':
      return send({ id, result: {} });
    case 'answer_result_not_object':
      return send({ id, result: 7 });
    case 'answer_wrong_type':
      return send({ id, result: { context: 5 } });
    case 'answer_error_not_object':
      return send({ id, error: 'boom' });
    case 'answer_error_name_number':
      return send({ id, error: { error: { name: 5, message: [] } } });
    case 'answer_id_not_number':
      return send({ id: 'x', result: {} });
    case 'event_create_bad':
      return send({ guid: '', method: '__create__', params: { guid: 5 } });
    case 'event_navigated_bad':
      send({ guid: '', method: '__create__', params: { type: 'Frame', guid: 'frame-1', initializer: { url: '', name: '', loadStates: [] } } });
      return send({ guid: 'frame-1', method: 'navigated', params: { url: 5, name: '' } });
    case 'initializer_frame_bad':
      return send({ guid: '', method: '__create__', params: { type: 'Frame', guid: 'frame-1', initializer: { url: '', name: '', loadStates: 'load' } } });
    case 'frame_not_object':
      return send('[1,2,3]');
    case 'die':
      return process.exit(3);
    default:
      return send({ id, result: {} });
  }
}

function handle(msg) {
  if (msg.method === 'initialize') {
    const name = mode === 'initializer_wrong_type' ? 5 : 'chromium';
    send({ guid: '', method: '__create__', params: { type: 'BrowserType', guid: 'browser-type', initializer: { name } } });
    send({ guid: '', method: '__create__', params: { type: 'Playwright', guid: 'playwright', initializer: { chromium: { guid: 'browser-type' } } } });
    send({ id: msg.id, result: { playwright: { guid: 'playwright' } } });
    if (mode === 'leave_child') leaveChild(false);
    if (mode === 'leave_detached_child') leaveChild(true);
    return;
  }
  misbehave(msg.id);
}

let pending = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  pending = Buffer.concat([pending, chunk]);
  while (pending.length >= 4) {
    const n = pending.readUInt32LE(0);
    if (pending.length < 4 + n) break;
    const msg = JSON.parse(pending.subarray(4, 4 + n).toString());
    pending = pending.subarray(4 + n);
    handle(msg);
  }
});
process.stdin.on('end', () => process.exit(0));
