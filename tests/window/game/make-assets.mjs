// The game lane's assets, made rather than kept as binary files: a picture
// and a sound stored under the names the game host gates (.dat, .swf), as a
// Flash-era game stores its own, and the level data that colours the scene.
//   node make-assets.mjs FOLDER
// The colours are the ones the window test looks for on screen.
import { writeFileSync, mkdirSync } from "node:fs";
import { deflateSync } from "node:zlib";
import path from "node:path";

const folder = process.argv[2];
mkdirSync(folder, { recursive: true });
const write = (name, bytes) => writeFileSync(path.join(folder, name), bytes);

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A PNG of one solid colour, RGB.
function png(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(width).fill([r, g, b]).flat())]);
  const pixels = deflateSync(Buffer.concat(Array(height).fill(row)));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", pixels),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A short chime: 16-bit mono PCM in a WAV container.
function wav(seconds, hertz, rate = 22050) {
  const samples = Math.round(seconds * rate);
  const out = Buffer.alloc(44 + samples * 2);
  out.write("RIFF", 0, "ascii");
  out.writeUInt32LE(36 + samples * 2, 4);
  out.write("WAVEfmt ", 8, "ascii");
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * 2, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write("data", 36, "ascii");
  out.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) {
    out.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * hertz * i) / rate)), 44 + i * 2);
  }
  return out;
}

write("ship.dat", png(96, 64, [0xff, 0x88, 0x00]));
write("sea.png", png(16, 16, [0x20, 0x50, 0x80]));
write("chime.dat", wav(0.3, 660));
// The level: a magic word, then the colour of the island the scene draws.
write("level.dat", Buffer.from([0x56, 0x52, 0x4c, 0x31, 0xa0, 0x40, 0xe0]));
// The movie and the data it loads next from its own folder.
write("movie.swf", Buffer.concat([Buffer.from("FWS", "ascii"), Buffer.from([10, 64, 0, 0, 0])]));
write("next.dat", Buffer.from("next level\n", "ascii"));
write("save.dat", Buffer.from("saved\n", "ascii"));
