// The worker's speed code: the chosen file read as its bytes come, memory
// made ready before it comes and while it is on its way (the output's space
// by a worker of its own), the tools' steps run once ahead, the files the
// tools write given their size before the first bytes, an output's front
// sent to the page as it is written, and which files get their run done
// before the player asks for it. Nothing here changes what a run prints or
// writes.
//
// It touches these internals of Emscripten's in-memory file system (MEMFS),
// which the module's code of the Emscripten in use defines:
//   FS.write and FS.close     wrapped, then called as they are;
//   FS.isFile, FS.ftruncate, FS.writeFile, FS.lookupPath   called;
//   stream.fd, stream.node, stream.position;
//   stream.stream_ops         a stream's own copy, whose write goes to the
//                             pieces sent to the page;
//   node.stream_ops           the chosen file's own copy, whose read takes
//                             the bytes from the parts the page sent, and
//                             waits for those still on their way;
//   node.usedBytes            the bytes of a file's storage in use; the
//                             chosen file's size, its storage (contents)
//                             left empty.
// and of the module: HEAPU8 (read again after every allocation, as memory
// growth replaces it), _malloc and _free; Asyncify.handleSleep, with which
// a read pauses the call that reads (only brovik's read of an image, the
// functions the build names, can pause), and Asyncify.state and .State.
"use strict";

const toolSpeed = (() => {
  // The blank disk of the warm-up and its output, removed after.
  const warmUpFolder = "/warm-up";
  // Memory is made ready ahead of the read and the output of a file up to
  // this size; a larger one gets its memory as the run needs it.
  const preparedFileLimit = 64 * 1024 * 1024;
  // The memory for a file up to this size (an image of several dozen
  // disks) is made ready before any file comes, while the page waits for
  // the player: then neither the browser's hand-over of the file nor the
  // read waits for it (in WebKit, the records of a 22 MB file took 17 ms
  // to touch during the hand-over, and the read fell behind the file by as
  // much). A larger file's rest is made ready as it comes. Made ready for
  // 64 MB files instead, Chromium's runs came about 15 ms slower.
  const preparedBeforeFile = 32 * 1024 * 1024;
  // WebKit gives a function its optimizing compiler only once it has run
  // for a while: after one round of the warm-up, its read, list and checks
  // of the 64-disk image took about 40 ms, after 24 rounds 13 ms. The 24
  // take 25 to 45 ms in Chromium and Firefox and about 100 ms in WebKit,
  // while the page waits for the player.
  const warmUpRounds = 24;
  // The reader reads a D88 image a disk at a time into one buffer and
  // keeps records of its sectors: an image of 64 disks of 256-byte sectors,
  // 21.3 MB, needs 1.1 bytes of memory a byte of the file. Touching more
  // costs time that the file's hand-over does not cover (WebKit touches
  // about 1.5 MB a millisecond).
  const recordsPerFileByte = 1.25;
  // The output's space is made of pieces this large, each in memory of its
  // own, so that a piece once written goes to the page without a copy. A
  // worker of their own makes them while the browser hands over the file.
  const pieceBytes = 4 * 1024 * 1024;
  // The system gives memory in pages of 4 KiB (or more), each on its first
  // touch.
  const systemPageSize = 4096;

  // Touches every page of bytes `start` to `end` of `array` once, so that
  // the system gives them now; the bytes stay zero.
  function touchPages(array, start, end) {
    for (let at = start; at < end; at += systemPageSize) array[at] = 0;
    return array;
  }

  // brovik's steps run on a blank disk `warmUpRounds` times: engines compile
  // a function on its first call, and compile it better once it has run
  // often. Its lines are the caller's to throw away.
  function warmUp(mod) {
    mod.FS.mkdir(warmUpFolder);
    for (let round = 0; round < warmUpRounds; round++) {
      mod.ccall("web_warm_up", null, ["string", "string"], [
        warmUpFolder + "/blank.d88",
        warmUpFolder + "/blank.NEW.d88",
      ]);
    }
  }

  // ---- the output's space ------------------------------------------------

  // The lengths of the pieces of the output's space for a file of `size`
  // bytes: `pieceBytes` each, the last one shorter; none for a file larger
  // than memory is made ready for.
  function spaceLayout(size) {
    const lengths = [];
    if (!(size > 0) || size > preparedFileLimit) return lengths;
    for (let start = 0; start < size; start += pieceBytes) {
      lengths.push(Math.min(pieceBytes, size - start));
    }
    return lengths;
  }

  // A piece of the output's space, `length` bytes, its memory given by the
  // system now.
  function makeSpacePiece(length) {
    return touchPages(new Uint8Array(length), 0, length);
  }

  // Makes the output's space for a file of `size` bytes, a piece after
  // another, each given to `send(buffer)` once made. Done by a worker of
  // its own while the file comes: touching new memory takes the system
  // time (WebKit about 1.5 MB a millisecond), which neither the page
  // handing the file over nor the worker reading it then spends.
  function makeSpace(size, send) {
    for (const length of spaceLayout(size)) send(makeSpacePiece(length).buffer);
  }

  // A piece of the output's space from the worker that makes them, after
  // those before it: together they are the space of the next run that
  // sends pieces.
  function takeSpacePiece(watch, buffer) {
    if (watch.space === null) watch.space = [];
    watch.space.push(new Uint8Array(buffer));
  }

  function spaceBytes(space) {
    return space.reduce((sum, piece) => sum + piece.length, 0);
  }

  // Whether the pieces are laid out as spaceLayout lays them: each but the
  // last `pieceBytes` long, which the writes' arithmetic takes for granted.
  function isLaidOut(space) {
    return space.every((piece, index) => index === space.length - 1 || piece.length === pieceBytes);
  }

  // Gives a new file `size` bytes of storage. When the run sends pieces and
  // the space made for it holds them, the file's bytes go to that
  // space and not to the file system, and each piece goes to the page as
  // soon as the bytes before its end are written (`sendPieces`); else the
  // file gets new storage.
  function presize(FS, watch, stream, size) {
    const space = watch.space;
    const holds = space !== null && spaceBytes(space) >= size && isLaidOut(space);
    if (watch.sendPiece === null || !holds) {
      FS.ftruncate(stream.fd, size);
      return;
    }
    watch.space = null;
    const pieces = { space, size, front: 0, highest: 0, sent: 0, sentPieces: 0, broken: false };
    watch.pieces = pieces;
    // The file itself stays empty: a read of it finds no bytes.
    stream.stream_ops = {
      ...stream.stream_ops,
      write: (_, buffer, offset, length, position) => {
        writeToSpace(pieces, buffer, offset, length, position);
        return length;
      },
    };
  }

  // Copies `length` bytes of `buffer` from `offset` to byte `at` of the
  // pieces. A write below the bytes sent, or past the size, breaks them:
  // the run's output is then not the pieces'.
  function writeToSpace(pieces, buffer, offset, length, at) {
    if (at < pieces.sent || at + length > pieces.size) {
      pieces.broken = true;
      return;
    }
    for (let done = 0; done < length; ) {
      const index = Math.floor((at + done) / pieceBytes);
      const piece = pieces.space[index];
      const into = at + done - index * pieceBytes;
      const count = Math.min(length - done, piece.length - into);
      piece.set(buffer.subarray(offset + done, offset + done + count), into);
      done += count;
    }
    if (at <= pieces.front) pieces.front = Math.max(pieces.front, at + length);
    pieces.highest = Math.max(pieces.highest, at + length);
  }

  // Sends every piece but the last whose bytes are all written, each once.
  function sendPieces(watch) {
    const pieces = watch.pieces;
    if (pieces === null || pieces.broken) return;
    while (pieces.sentPieces < pieces.space.length - 1) {
      const piece = pieces.space[pieces.sentPieces];
      const start = pieces.sent;
      if (pieces.front < start + piece.length) return;
      // Its length is taken first: once sent, the piece is the page's.
      pieces.sent += piece.length;
      pieces.sentPieces += 1;
      watch.sendPiece(start, piece.buffer);
    }
  }

  // The output of the run that sent pieces: { sent, rest }, the bytes sent
  // and a buffer of the rest; { broken: true } when the run wrote below the
  // bytes sent; null when its output did not go to the pieces.
  function takePieces(watch) {
    const pieces = watch.pieces;
    watch.pieces = null;
    if (pieces === null) return null;
    if (pieces.broken) return { broken: true };
    const restBytes = pieces.highest - pieces.sent;
    const rest = pieces.space.slice(pieces.sentPieces);
    if (rest.length === 1 && rest[0].length === restBytes) {
      return { sent: pieces.sent, rest: rest[0].buffer };
    }
    // Shorter than the space, or longer than one piece: joined, a copy.
    const joined = new Uint8Array(restBytes);
    for (let index = 0, at = 0; at < restBytes; index++) {
      const part = rest[index].subarray(0, restBytes - at);
      joined.set(part, at);
      at += part.length;
    }
    return { sent: pieces.sent, rest: joined.buffer };
  }

  // Watches the files the tools write: a new file is given the size the run
  // is expected to write before its first bytes, so that the file system
  // does not grow and copy it piece by piece, and is cut back to what was
  // written when it is closed. Each write reports the end it reached.
  // Answers the watch: { expect(size, written, sendPiece), stop(),
  // takePieces(), space }, `sendPiece(start, buffer)` given each piece of
  // the output sent (see presize), or null for none.
  function watchWrites(mod) {
    const FS = mod.FS;
    const write = FS.write;
    const close = FS.close;
    const watch = {
      expectedSize: 0,
      written: () => {},
      sendPiece: null,
      pieces: null,
      space: null,
      expect(size, written, sendPiece = null) {
        watch.expectedSize = size;
        watch.written = written;
        watch.sendPiece = sendPiece;
        watch.pieces = null;
      },
      stop() {
        watch.expectedSize = 0;
        watch.written = () => {};
        watch.sendPiece = null;
      },
      takePieces: () => takePieces(watch),
    };
    FS.write = (stream, buffer, offset, length, position, canOwn) => {
      if (!FS.isFile(stream.node.mode)) {
        return write.call(FS, stream, buffer, offset, length, position, canOwn);
      }
      const at = typeof position === "number" ? position : stream.position;
      const expected = watch.expectedSize;
      if (at === 0 && stream.node.usedBytes === 0 && expected > length && !stream.presized) {
        presize(FS, watch, stream, expected);
        stream.presized = true;
        stream.highest = 0;
      }
      const written = write.call(FS, stream, buffer, offset, length, position, canOwn);
      if (stream.presized) stream.highest = Math.max(stream.highest, at + written);
      sendPieces(watch);
      watch.written(at + written);
      return written;
    };
    FS.close = (stream) => {
      if (stream.presized && stream.highest < stream.node.usedBytes) {
        FS.ftruncate(stream.fd, stream.highest);
      }
      return close.call(FS, stream);
    };
    return watch;
  }

  // The module's memory made ready for the reader's records of a file of
  // `size` bytes while it is on its way (the block goes back to the
  // allocator, which keeps it). Touching new memory takes the system time,
  // which the read then does not spend.
  function prepareMemory(mod, size) {
    if (!(size > 0) || size > preparedFileLimit) return;
    const recordBytes = Math.ceil(recordsPerFileByte * size);
    const block = mod._malloc(recordBytes) >>> 0;
    if (block === 0) return;
    touchPages(mod.HEAPU8, block, block + recordBytes);
    mod._free(block);
  }

  // The memory made ready before the file comes (see preparedBeforeFile).
  function prepareMemoryBeforeFile(mod) {
    prepareMemory(mod, preparedBeforeFile);
  }

  // Whether the run the page offers is done ahead for a file of `size`
  // bytes: only for a file whose memory is made ready, as a larger one's
  // output would hold as much memory again before the player asks for it.
  function runsAhead(size) {
    return size <= preparedFileLimit;
  }

  // ---- the chosen file's bytes, read as they come ------------------------

  // The chosen file's bytes, which the page sends in parts front to back
  // while the browser hands them over: `takePart` takes each part ({ start,
  // bytes }), then { end: true }, or { failed: true } when the browser
  // cannot read the file. Parts that come before the file is opened wait
  // in `early`. `failed` once the page says so or a part does not fit;
  // `done` once the page's end or failure came: the parts after it are
  // another file's.
  function makeArrival() {
    return { size: 0, opened: false, parts: [], starts: [], early: [], arrived: 0, done: false,
             failed: false, waiters: [], mayWait: false, lastPart: 0 };
  }

  // Settles every wait the bytes come to, or every wait once the file fails.
  function settleWaits(arrival) {
    const settled = arrival.waiters.filter((waiter) => arrival.failed || waiter.count <= arrival.arrived);
    arrival.waiters = arrival.waiters.filter((waiter) => !settled.includes(waiter));
    for (const waiter of settled) waiter.settle(!arrival.failed);
  }

  function failArrival(arrival) {
    arrival.failed = true;
    settleWaits(arrival);
  }

  // A part kept in the file's storage: each starts where the one before
  // ended, and none runs past the size the file was opened with.
  function storePart(arrival, part) {
    if (part.end) {
      if (arrival.arrived !== arrival.size) failArrival(arrival);
      return;
    }
    const bytes = new Uint8Array(part.bytes);
    if (part.start !== arrival.arrived || arrival.arrived + bytes.length > arrival.size) {
      failArrival(arrival);
      return;
    }
    arrival.parts.push(bytes);
    arrival.starts.push(arrival.arrived);
    arrival.arrived += bytes.length;
    settleWaits(arrival);
  }

  function takePart(arrival, part) {
    if (part.end || part.failed) arrival.done = true;
    if (arrival.failed) return;
    if (part.failed) failArrival(arrival);
    else if (!arrival.opened) arrival.early.push(part);
    else storePart(arrival, part);
  }

  // A promise of whether the file's first `count` bytes are there: true
  // once they are, false once the file fails.
  function reach(arrival, count) {
    if (arrival.failed) return Promise.resolve(false);
    if (count <= arrival.arrived) return Promise.resolve(true);
    return new Promise((settle) => arrival.waiters.push({ count, settle }));
  }

  // The index of the part that holds byte `at` (below arrival.arrived).
  // Reads go front to back: the search starts at the part read last.
  function partAt(arrival, at) {
    const { parts, starts } = arrival;
    let index = arrival.lastPart;
    if (starts[index] > at) index = 0;
    while (at >= starts[index] + parts[index].length) index++;
    arrival.lastPart = index;
    return index;
  }

  // Copies `length` bytes of the parts from byte `at` to `buffer` at `offset`.
  function copyParts(arrival, buffer, offset, length, at) {
    for (let done = 0; done < length; ) {
      const index = partAt(arrival, at + done);
      const part = arrival.parts[index];
      const from = at + done - arrival.starts[index];
      const count = Math.min(length - done, part.length - from);
      buffer.set(part.subarray(from, from + count), offset + done);
      done += count;
    }
  }

  // The read of the chosen file, from its parts. In a call made through
  // `whileWaiting`, bytes still on their way make the read pause the call,
  // which goes on once they are all there. Any other read gets the bytes
  // there so far (a short read, as from a pipe); a read that would find
  // none yet is a fault of the worker's, not the file's end. Once the file
  // fails, it ends where its bytes stopped.
  function partsRead(mod, arrival) {
    const asyncify = mod.Asyncify;
    return (stream, buffer, offset, length, position) => {
      const end = Math.min(position + length, arrival.size);
      const rewinding = asyncify.state === asyncify.State.Rewinding;
      if (rewinding || (arrival.mayWait && end > arrival.arrived && !arrival.failed)) {
        asyncify.handleSleep((wake) => arrival.waiters.push({ count: end, settle: wake }));
        if (asyncify.state === asyncify.State.Unwinding) return 0;
      }
      const there = Math.max(0, Math.min(end, arrival.arrived) - position);
      if (there === 0 && position < arrival.size && !arrival.failed) {
        throw new Error("the file was read before its bytes came");
      }
      copyParts(arrival, buffer, offset, there, position);
      return there;
    };
  }

  // The file at `path` made of the arrival's bytes, `size` of them, as
  // they come. Its storage is the parts themselves: the file is only read
  // (a DIM image's XDF image replaces it under its name, as a new file).
  function receiveFile(mod, arrival, path, size) {
    mod.FS.writeFile(path, new Uint8Array(0));
    const node = mod.FS.lookupPath(path).node;
    arrival.size = size;
    arrival.opened = true;
    node.usedBytes = size;
    node.stream_ops = { ...node.stream_ops, read: partsRead(mod, arrival) };
    const early = arrival.early;
    arrival.early = [];
    for (const part of early) takePart(arrival, part);
  }

  // The value of `call`, a module's call made with { async: true }, whose
  // read of the chosen file may pause until the bytes it reads are there.
  async function whileWaiting(arrival, call) {
    arrival.mayWait = true;
    try {
      return await call();
    } finally {
      arrival.mayWait = false;
    }
  }

  return { warmUp, watchWrites, prepareMemory, prepareMemoryBeforeFile, runsAhead, spaceLayout, makeSpace, takeSpacePiece, makeArrival, takePart, receiveFile, reach, whileWaiting };
})();
