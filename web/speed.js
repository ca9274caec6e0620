// The worker's speed code: memory made ready while the chosen file is on its
// way, the tools' steps run once ahead, the files the tools write given
// their size before the first bytes, an output's front sent to the page as
// it is written, and which files get their run done before the player asks
// for it. Nothing here changes what a run prints or writes.
//
// It touches these internals of Emscripten's in-memory file system (MEMFS),
// which the module's code of the Emscripten in use defines:
//   FS.write and FS.close     wrapped, then called as they are;
//   FS.isFile, FS.ftruncate   called;
//   stream.fd, stream.node, stream.position;
//   stream.stream_ops         a stream's own copy, whose write goes to the
//                             pieces sent to the page;
//   node.contents             a file's storage, a Uint8Array, replaced by a
//                             buffer made ready;
//   node.usedBytes            the bytes of the storage in use.
// and of the module: HEAPU8 (read again after every allocation, as memory
// growth replaces it), _malloc and _free.
"use strict";

const toolSpeed = (() => {
  // The blank disk of the warm-up and its output, removed after.
  const warmUpFolder = "/warm-up";
  // Memory is made ready ahead of the read and the output of a file up to
  // this size; a larger one gets its memory as the run needs it.
  const preparedFileLimit = 64 * 1024 * 1024;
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
  // own, so that a piece once written goes to the page without a copy; one
  // piece is touched at a time.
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

  // The output's space for a file of `size` bytes: pieces of `pieceBytes`,
  // the last one shorter.
  function makeSpace(size) {
    const pieces = [];
    for (let start = 0; start < size; start += pieceBytes) {
      pieces.push(new Uint8Array(Math.min(pieceBytes, size - start)));
    }
    return pieces;
  }

  function spaceBytes(space) {
    return space.reduce((sum, piece) => sum + piece.length, 0);
  }

  // Gives a new file `size` bytes of storage. When the run sends pieces and
  // the space made ready ahead holds them, the file's bytes go to that
  // space and not to the file system, and each piece goes to the page as
  // soon as the bytes before its end are written (`sendPieces`); else the
  // file gets new storage.
  function presize(FS, watch, stream, size) {
    const space = watch.space;
    if (watch.sendPiece === null || space === null || spaceBytes(space) < size) {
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

  // Touches the output's space a piece at a time, each piece a task of its
  // own, so that a file or a run asked for meanwhile goes first; it stops
  // once a run has taken the space (watch.space is then another), whose
  // pages are the run's from then on.
  function touchSpaceLater(watch, space, index) {
    setTimeout(() => {
      if (watch.space !== space || index >= space.length) return;
      touchPages(space[index], 0, space[index].length);
      touchSpaceLater(watch, space, index + 1);
    }, 0);
  }

  // Memory made ready for a file of `size` bytes while it is on its way:
  // the module's for the reader's records of the file (the block goes back
  // to the allocator, which keeps it);
  // then, a piece at a time, giving way to the file's open and the run, the space
  // of an output as large as the file. Touching new memory takes the system
  // time, and the run need not wait for it then. In Firefox and WebKit the
  // file often comes before all of it is ready.
  function prepareMemory(mod, watch, size) {
    if (!(size > 0) || size > preparedFileLimit) return;
    const recordBytes = Math.ceil(recordsPerFileByte * size);
    const block = mod._malloc(recordBytes) >>> 0;
    if (block === 0) return;
    touchPages(mod.HEAPU8, block, block + recordBytes);
    mod._free(block);
    const space = makeSpace(size);
    watch.space = space;
    touchSpaceLater(watch, space, 0);
  }

  // Whether the run the page offers is done ahead for a file of `size`
  // bytes: only for a file whose memory is made ready, as a larger one's
  // output would hold as much memory again before the player asks for it.
  function runsAhead(size) {
    return size <= preparedFileLimit;
  }

  return { warmUp, watchWrites, prepareMemory, runsAhead };
})();
