// Decodes a LAZ file with laz-perf and writes its records, as they stand in the LAS file,
// to OUT: `node decode.js IN.laz OUT.bin`. With `--time` instead of OUT it prints the
// points and the seconds the decode took, best of three.
'use strict';
const fs = require('fs');
const { createLazPerf } = require('laz-perf');

async function main() {
  const [input, output] = process.argv.slice(2);
  if (!input || !output) {
    console.error('usage: node decode.js IN.laz OUT.bin|--time');
    process.exit(2);
  }
  const LazPerf = await createLazPerf();
  const bytes = fs.readFileSync(input);
  const filePtr = LazPerf._malloc(bytes.length);
  LazPerf.HEAPU8.set(bytes, filePtr);
  const decodeOnce = (sink) => {
    const laszip = new LazPerf.LASZip();
    laszip.open(filePtr, bytes.length);
    const count = laszip.getCount();
    const length = laszip.getPointLength();
    const pointPtr = LazPerf._malloc(length);
    for (let i = 0; i < count; ++i) {
      laszip.getPoint(pointPtr);
      if (sink) sink(i, pointPtr, length);
    }
    LazPerf._free(pointPtr);
    laszip.delete();
    return { count, length };
  };
  if (output === '--time') {
    let best = Infinity, count = 0;
    for (let run = 0; run < 3; ++run) {
      const start = process.hrtime.bigint();
      count = decodeOnce(null).count;
      best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
    }
    console.log(JSON.stringify({ points: count, seconds: best }));
    return;
  }
  const probe = new LazPerf.LASZip();
  probe.open(filePtr, bytes.length);
  const out = Buffer.alloc(probe.getCount() * probe.getPointLength());
  probe.delete();
  decodeOnce((i, ptr, length) => {
    out.set(LazPerf.HEAPU8.subarray(ptr, ptr + length), i * length);
  });
  fs.writeFileSync(output, out);
}

main().catch((e) => {
  console.error(String(e && e.message ? e.message : e));
  process.exit(1);
});
