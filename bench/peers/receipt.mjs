// Encodes the standard receipt (../receipt.json) with @point-of-sale/receipt-printer-encoder
// and prints one JSON line: the median CPU time per receipt over several batches (the process's,
// user and system; the wall time beside it) and its size.
//
//   node receipt.mjs [--seconds S] [--width W]
//
// W is the logo's printed width: its left W columns (default: the whole logo), as the model
// compared with prints it.
import { readFileSync } from 'node:fs';
import ReceiptPrinterEncoder from '@point-of-sale/receipt-printer-encoder';
import ImageData from '@canvas/image-data';

const receipt = JSON.parse(readFileSync(new URL('../receipt.json', import.meta.url), 'utf8'));
function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}
const seconds = option('--seconds', 3);

// The same picture the C++ benchmark draws (bench/Receipt.cpp, logoPixel), as RGBA pixels:
// the left `width` columns of a sourceWidth x height logo.
function logoPixel(x, y, width, height) {
  const dx = x - Math.floor(width / 2);
  const dy = y - Math.floor(height / 2);
  const radius = Math.floor((Math.min(width, height) * 43) / 100);
  if (dx * dx + dy * dy < radius * radius) return ((x >> 4) + (y >> 4)) % 2 === 0;
  return (y >> 3) % 5 === 0;
}
const { sourceWidth, height } = receipt.image;
const width = option('--width', sourceWidth);
const pixels = new Uint8ClampedArray(width * height * 4);
for (let y = 0; y < height; y++) {
  for (let x = 0; x < width; x++) {
    const v = logoPixel(x, y, sourceWidth, height) ? 0 : 255;
    const i = (y * width + x) * 4;
    pixels[i] = pixels[i + 1] = pixels[i + 2] = v;
    pixels[i + 3] = 255;
  }
}
const logo = new ImageData(pixels, width, height);

// Settings as close to the TL60's as the encoder allows: its narrowest paper (32 columns; the
// TL60 fits 22 font A cells in 412 dots, which the encoder does not offer), code page 858
// (table 19), ESC * column images as the voltrin driver sends them.
function encodeReceipt() {
  const encoder = new ReceiptPrinterEncoder({
    language: 'esc-pos',
    columns: 32,
    imageMode: 'column',
    codepageMapping: 'epson',
  });
  encoder.codepage('cp858');
  let bold = false;
  let center = false;
  for (const line of receipt.lines) {
    if (line.bold !== bold) {
      encoder.bold(line.bold);
      bold = line.bold;
    }
    if (line.center !== center) {
      encoder.align(line.center ? 'center' : 'left');
      center = line.center;
    }
    encoder.line(line.text);
  }
  if (bold) encoder.bold(false);
  encoder.align('center');
  encoder.qrcode(receipt.qrcode, { model: 2, size: 4, errorlevel: 'm' });
  encoder.barcode(receipt.barcode, 'code128', { height: 162, width: 2, text: true });
  encoder.image(logo, width, height, 'threshold', 128);
  encoder.align('left');
  encoder.cut('full');
  return encoder.encode();
}

// Warm-up (JIT), then batches of a fixed size until the time is up; the median batch counts.
let bytes = 0;
const warmUntil = process.hrtime.bigint() + 500_000_000n;
let batch = 0;
while (process.hrtime.bigint() < warmUntil) {
  bytes = encodeReceipt().length;
  batch++;
}
batch = Math.max(1, Math.floor(batch / 5));
const perReceipt = []; // CPU ns
const wallPerReceipt = [];
const end = process.hrtime.bigint() + BigInt(Math.round(seconds * 1e9));
while (process.hrtime.bigint() < end || perReceipt.length < 5) {
  const start = process.hrtime.bigint();
  const cpu = process.cpuUsage();
  for (let i = 0; i < batch; i++) encodeReceipt();
  const used = process.cpuUsage(cpu);
  perReceipt.push(((used.user + used.system) * 1000) / batch);
  wallPerReceipt.push(Number(process.hrtime.bigint() - start) / batch);
}
perReceipt.sort((a, b) => a - b);
wallPerReceipt.sort((a, b) => a - b);
console.log(
  JSON.stringify({
    encoder: '@point-of-sale/receipt-printer-encoder',
    ns_per_receipt: perReceipt[Math.floor(perReceipt.length / 2)],
    wall_ns_per_receipt: wallPerReceipt[Math.floor(wallPerReceipt.length / 2)],
    logo_width: width,
    batches: perReceipt.length,
    batch_size: batch,
    bytes_per_receipt: bytes,
  }),
);
