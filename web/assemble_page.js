// Builds the one self-contained page: the HTML template with its style, its
// script, the worker's code (the tools' module, then the worker's actions)
// and the WebAssembly as base64 put inline, and a Content-Security-Policy
// that allows exactly the inline script and style by their hashes.
"use strict";

const crypto = require("crypto");
const fs = require("fs");
const path = require("path");

function parseArguments(argv) {
  const options = {};
  for (let i = 0; i + 1 < argv.length; i += 2) {
    if (!argv[i].startsWith("--")) throw new Error(`unexpected argument '${argv[i]}'`);
    options[argv[i].slice(2)] = argv[i + 1];
  }
  for (const name of ["source", "version", "module", "wasm", "output"]) {
    if (!options[name]) throw new Error(`missing --${name}`);
  }
  return options;
}

// A text placed inside an element whose content the HTML parser takes raw
// must not end that element early.
function checkRawText(text, element, what) {
  const lower = text.toLowerCase();
  for (const bad of [`</${element}`, "<!--", `<${element}`]) {
    if (lower.includes(bad)) throw new Error(`${what} contains '${bad}'`);
  }
  return text;
}

function hashOf(text) {
  return "'sha256-" + crypto.createHash("sha256").update(text, "utf8").digest("base64") + "'";
}

function fill(template, values) {
  let out = template;
  for (const [name, value] of Object.entries(values)) {
    const marker = `@${name}@`;
    if (!out.includes(marker)) throw new Error(`template lacks ${marker}`);
    out = out.split(marker).join(value);
  }
  const left = out.match(/@[A-Z_]+@/);
  if (left) throw new Error(`template still holds ${left[0]}`);
  return out;
}

function main() {
  const options = parseArguments(process.argv.slice(2));
  const read = (name) => fs.readFileSync(path.join(options.source, name), "utf8");
  const version = JSON.parse(fs.readFileSync(options.version, "utf8")).version;
  const style = checkRawText(read("page.css"), "style", "page.css");
  const script = checkRawText(
    `(() => {\n${read("texts.js")}\n${read("explanations.js")}\n${read("page.js")}\n` +
      "startPage({ texts, unbroken, fillText, joinSentences, preferredLanguage, explanations });\n})();\n",
    "script",
    "the page script"
  );
  const policy = [
    "default-src 'none'",
    `script-src ${hashOf(script)} 'wasm-unsafe-eval'`,
    `style-src ${hashOf(style)}`,
    "worker-src blob:",
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
  const html = fill(read("page.html"), {
    CONTENT_SECURITY_POLICY: policy,
    STYLE: style,
    VERSION: version,
    TOOL_MODULE: checkRawText(fs.readFileSync(options.module, "utf8"), "script", "the module"),
    TOOL_WORKER: checkRawText(read("worker.js"), "script", "the worker"),
    TOOL_WASM: fs.readFileSync(options.wasm).toString("base64"),
    SCRIPT: script,
  });
  fs.writeFileSync(options.output, html);
}

main();
