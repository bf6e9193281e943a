// Loads trace-viewer documents of the converter in an independent trace-event
// parser (the tracing model of the browser's developer tools, as packaged by
// the npm package "tracelib") and checks that it reads what the documents
// mean: the members of the document, one trace process per die name, each
// complete event on the thread its metadata names, at its time and duration.
//
//   node check_trace.js <folder holding node_modules> <trace.json>...
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, ...files] = process.argv.slice(2);
if (!modules || files.length === 0) {
  console.error('usage: node check_trace.js <folder holding node_modules> <trace.json>...');
  process.exit(2);
}
const parser = path.join(modules, 'node_modules', 'tracelib', 'build', 'devtools', 'tracingModel', 'index.js');
if (!fs.existsSync(parser)) {
  console.error('the trace-event parser "tracelib" is not installed under ' + modules +
                ' (scripts/test.sh installs it: npm install --prefix ' + modules + ' tracelib@1.0.1)');
  process.exit(1);
}
const TracingModel = require(parser).default;

let failures = 0;
function check(ok, what) {
  if (!ok) {
    console.error('FAIL: ' + what);
    failures++;
  }
}

for (const file of files) {
  const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  check(JSON.stringify(Object.keys(doc)) === '["displayTimeUnit","traceEvents"]', file + ': document members');
  check(doc.displayTimeUnit === 'ns', file + ': display unit');
  check(Array.isArray(doc.traceEvents), file + ': traceEvents is an array');

  const model = new TracingModel();
  model.addEvents(doc.traceEvents);
  model.tracingComplete();

  // What the document says: process and thread names, complete events.
  const processNames = new Map();
  const threadNames = new Map();
  const complete = [];
  for (const e of doc.traceEvents) {
    if (e.ph === 'M' && e.name === 'process_name') processNames.set(e.pid, e.args.name);
    else if (e.ph === 'M' && e.name === 'thread_name') threadNames.set(e.pid + '/' + e.tid, e.args.name);
    else if (e.ph === 'X') complete.push(e);
    else check(false, file + ': unexpected event ' + JSON.stringify(e));
  }

  // What the parser read.
  const processes = new Map(model.sortedProcesses().map((p) => [p.id(), p]));
  for (const [pid, name] of processNames) {
    const p = processes.get(pid);
    check(p !== undefined && p.name() === name, file + ': process ' + pid + ' named ' + name);
  }
  let read = 0;
  for (const p of processes.values()) {
    for (const t of p.sortedThreads()) {
      const named = threadNames.get(p.id() + '/' + t.id());
      if (named !== undefined) check(t.name() === named, file + ': thread ' + p.id() + '/' + t.id() + ' named ' + named);
      read += t.events().filter((x) => x.phase === 'X').length;
    }
  }
  check(read === complete.length, file + ': ' + complete.length + ' complete events, the parser read ' + read);
  for (const e of complete) {
    const p = processes.get(e.pid);
    const t = p && p.threadById(e.tid);
    const found = t && t.events().find((x) => x.phase === 'X' && x.name === e.name && x.args && x.args.sn === e.args.sn);
    check(found !== undefined, file + ': event ' + e.name + ' sn ' + e.args.sn + ' on ' + e.pid + '/' + e.tid);
    if (!found) continue;
    // Events of registered sections sit on a named thread of a named process.
    if (e.pid > 0) {
      const named = threadNames.get(e.pid + '/' + e.tid);
      check(named !== undefined && t.name() === named, file + ': thread of ' + e.name + ' sn ' + e.args.sn + ' is named');
      check(processNames.has(e.pid), file + ': process of ' + e.name + ' sn ' + e.args.sn + ' is named');
    }
    // The model counts in milliseconds as doubles (host times in the 10^12 ms
    // lose digits below a microsecond); the document in whole microseconds.
    check(Math.abs(found.startTime - e.ts / 1000) < 1e-3, file + ': start of ' + e.name + ' sn ' + e.args.sn);
    check(Math.abs(found.duration - e.dur / 1000) < 1e-3, file + ': duration of ' + e.name + ' sn ' + e.args.sn);
  }
  console.log(file + ': ' + processNames.size + ' processes, ' + threadNames.size + ' threads, ' + complete.length +
              ' complete events read');
}
process.exit(failures === 0 ? 0 : 1);
