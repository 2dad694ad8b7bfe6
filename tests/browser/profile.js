'use strict';
// A realistic user profile for the browser tests, written into the user
// folders of a private prefix before the program starts: about 600 files and
// 1.1 GB. Downloads holds a 350 MB disc image and a 150 MB archive among
// smaller files (586 MB in all); Pictures holds photos of one trip in two
// folders under the same names (the second folder's copies re-saved, so they
// look the same without being the same bytes, and one of them copied byte
// for byte into Documents) and ten screenshots; Documents, Music, Videos and
// the Desktop hold the rest.

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { App } = require('./rig');

const MB = 1024 * 1024;
const DAY = 86400000;

// ---------------------------------------------------------------- PNG ----

const CRC = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(buf) {
  let c = -1;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An RGB picture as PNG bytes; pixel(x, y) gives [r, g, b].
function png(w, h, pixel) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    const row = y * (w * 3 + 1);
    for (let x = 0; x < w; x++) raw.set(pixel(x, y), row + 1 + x * 3);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A small deterministic noise, so that pictures do not compress to nothing.
const noise = (x, y, seed) => ((x * 73856093) ^ (y * 19349663) ^ (seed * 83492791)) & 15;

// Photo n of the trip: soft waves of its own; shift re-saves it a little
// brighter, which changes every byte and nothing a viewer would see.
function photo(n, shift) {
  const fx = 0.004 + n * 0.0021, fy = 0.006 + n * 0.0017;
  return png(640, 480, (x, y) => {
    const v = 128 + 100 * Math.sin(x * fx * 6 + n) * Math.cos(y * fy * 6 + n * 0.7);
    const k = noise(x, y, n) + shift;
    return [Math.min(255, v + k), Math.min(255, (v * 0.8) + k), Math.min(255, 255 - v + k)];
  });
}

// A screenshot: flat panels and a few lines of "text".
function screenshot(n) {
  return png(800, 500, (x, y) => {
    if (y < 40) return [32, 34 + n, 40];
    if (x < 180) return [240, 241, 243];
    const line = ((y - 60) % 24 < 10) && x < 700 - ((y * 7 + n * 31) % 200);
    return line ? [60, 60, 66] : [255, 255, 255 - (noise(x, y, n) >> 2)];
  });
}

// ------------------------------------------------------------ the files ----

// Writes size bytes in pieces, so a large file needs no buffer of its size;
// the bytes are real, so the file takes its size on the disk, and each file
// begins with its own name, so no two files are copies of each other.
function writeSized(file, size) {
  const piece = Buffer.alloc(Math.min(size, 8 * MB), 0x5a);
  const fd = fs.openSync(file, 'w');
  try {
    fs.writeSync(fd, Buffer.from(file.slice(0, size)));
    for (let at = Math.min(size, file.length); at < size; at += piece.length) fs.writeSync(fd, piece, 0, Math.min(size - at, piece.length));
  } finally {
    fs.closeSync(fd);
  }
}

// The home folder of the prefix's user (the one that is not Public).
function homeOf(prefix) {
  const users = path.join(prefix, 'drive_c', 'users');
  const user = fs.readdirSync(users).filter((u) => u !== 'Public').sort()[0];
  return { linux: path.join(users, user), windows: 'C:\\users\\' + user };
}

const PHOTOS = 6;
const SHOTS = 10;

// Fills the user folders of prefix; gives what the tests look for. now is
// the time the newest files carry.
function makeProfile(prefix, now = Date.now()) {
  const home = homeOf(prefix);
  const put = (rel, content, ageDays = 3) => {
    const full = path.join(home.linux, ...rel.split('/'));
    fs.mkdirSync(path.dirname(full), { recursive: true });
    if (typeof content === 'number') writeSized(full, content);
    else fs.writeFileSync(full, content);
    const t = new Date(now - ageDays * DAY);
    fs.utimesSync(full, t, t);
    return home.windows + '\\' + rel.split('/').join('\\');
  };

  const iso = put('Downloads/ubuntu-24.04-desktop-amd64.iso', 350 * MB, 200);
  const zip = put('Downloads/Project backup 2023.zip', 150 * MB, 150);
  for (let i = 0; i < 43; i++) put('Downloads/invoice-' + (1000 + i) + '.pdf', 2 * MB, 20 + i);

  const trip = [], copies = [];
  for (let n = 1; n <= PHOTOS; n++) {
    const name = 'IMG_' + String(n).padStart(4, '0') + '.png';
    trip.push(put('Pictures/Trip 2024/' + name, photo(n, 0), 40));
    copies.push(put('Pictures/Phone import/' + name, photo(n, 3), 30));
  }
  const twin = put('Documents/Backup/IMG_0001.png', fs.readFileSync(path.join(home.linux, 'Pictures', 'Trip 2024', 'IMG_0001.png')), 10);
  const shots = [];
  for (let n = 0; n < SHOTS; n++) {
    const day = String(1 + n).padStart(2, '0');
    shots.push(put('Pictures/Screenshots/Screenshot 2024-03-' + day + ' 101500.png', screenshot(n), 100 + n));
  }

  for (let i = 0; i < 300; i++) put('Documents/Work/' + ['report', 'notes', 'budget'][i % 3] + '-' + i + '.docx', 180 * 1024 + i * 97, 5 + (i % 400));
  for (let i = 0; i < 120; i++) put('Music/Album ' + (i % 8) + '/track-' + i + '.mp3', MB + i * 1024, 300);
  for (let i = 0; i < 6; i++) put('Videos/clip-' + i + '.mp4', 40 * MB, 60);
  for (let i = 0; i < 100; i++) put('Desktop/note-' + i + '.txt', 2048 + i, 1 + (i % 30));

  return { home: home.windows, homeLinux: home.linux, iso, zip, trip, copies, twin, shots };
}

// The program in a private prefix whose user folders hold the profile, at
// 1280 x 800, its page not opened yet; gives { app, prof }.
async function startWithProfile() {
  let prof;
  const app = await App.start({
    privatePrefix: true, open: false, viewport: { width: 1280, height: 800 },
    prepare(a) {
      prof = makeProfile(a.prefix);
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true }));
    },
  });
  return { app, prof };
}

module.exports = { makeProfile, homeOf, startWithProfile };
