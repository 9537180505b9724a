// Preloaded into the reference server by bench/run.sh (node --expose-gc
// --require): a full garbage collection every 200 ms, so that the server's
// resident memory follows what it still holds rather than when V8 last chose
// to collect.
setInterval(() => globalThis.gc(), 200).unref();
