// Starts the game in the page: compiles the game's module at once, while the loader, the hashing
// package, the fonts and the pictures load, then runs it on the canvas once all are in. The
// page's head asks for all of these files first. window.ravelmoor is the page's face for tests
// and tools:
//   automation(line)  one automation command (as the desktop's --automation), its JSON answer;
//                     with "?automation" in the address the game runs on a manual clock
//   frameStats()      the last frames' times in milliseconds, when the first one showed, the
//                     frames run, those of them a timer ran while the page was hidden, and
//                     the writes of the user folder to IndexedDB begun
//   flushFiles()      resolves once the user folder is written to IndexedDB
//   accountCheck()    the kit's browser sign-in check, started on the first call, and its reports
//   readUserFile(n)   a file of the user folder as text, or null
//   probe(request)    one call of the page's backends (crypto, fetch), see app/web_main.cpp
//   audio()           the sound's state: the Web Audio context's ("not started" before the first
//                     key or click), the track heard and the cues asked for, each with whether it
//                     was heard
// The start's steps leave performance marks named "ravelmoor:STEP" (bench/web/page_bench.mjs
// reads them to say where the time to the first frame goes).
const status = document.getElementById('status');
const canvas = document.getElementById('canvas');

const mark = (step) => performance.mark('ravelmoor:' + step);
mark('script');

// Begun before anything else waits, so the largest file is fetched and compiled alongside the
// rest; the page's head has asked for it already. A server that does not label it
// application/wasm still gets it compiled, from its bytes.
const compiled = WebAssembly.compileStreaming(fetch('ravelmoor.wasm')).catch(async () =>
  WebAssembly.compile(await (await fetch('ravelmoor.wasm')).arrayBuffer()));
compiled.then(() => mark('compiled'), () => {});

// Fills `pictures` with an entry per picture the page's head asks for (scripts/build-web lists
// them there), each marked ok once it has loaded.
async function loadPictures(pictures) {
  if (document.readyState === 'loading') {
    await new Promise((resolve) => document.addEventListener('DOMContentLoaded', resolve));
  }
  const list = [...document.querySelectorAll('link[rel="preload"][as="image"]')]
    .map((link) => link.getAttribute('href'));
  const loads = list.map((name) => new Promise((resolve) => {
    const img = new Image();
    const entry = { img: null, ok: false };
    pictures.set(name, entry);
    img.onload = () => {
      entry.img = img;
      entry.ok = img.naturalWidth > 0 && img.naturalHeight > 0;
      resolve();
    };
    img.onerror = () => resolve();
    img.src = name;
  }));
  await Promise.all(loads);
}

// The faces the desktop's font matching picks for the painter's families (index.html asks for
// the same files). The serif's figures are its lining ones, as the desktop asks for them.
const FONTS = [
  ['EB Garamond', 'EBGaramond08-Regular.woff2', 'normal', '"lnum" 1'],
  ['EB Garamond 12', 'EBGaramond12-Regular.woff2', 'normal', '"lnum" 1'],
  ['DejaVu Serif', 'DejaVuSerif.woff2', 'normal', 'normal'],
  ['Cantarell', 'Cantarell-Regular.woff2', 'normal', 'normal'],
  ['Cantarell', 'Cantarell-Bold.woff2', 'bold', 'normal'],
  ['DejaVu Sans', 'DejaVuSans.woff2', 'normal', 'normal'],
];

async function loadFonts() {
  await Promise.all(FONTS.map(async ([family, file, weight, featureSettings]) => {
    const face = new FontFace(family, `url(fonts/${file})`, { weight, featureSettings });
    document.fonts.add(await face.load());
  }));
}

const pictures = new Map();
const assets = Promise.all([
  loadPictures(pictures).then(() => mark('pictures')),
  loadFonts().then(() => mark('fonts')),
]);
assets.catch(() => {});  // reported where it is awaited

function failed(error) {
  status.textContent = 'RAVELMOOR could not start: ' + (error && error.message || error);
  console.error(error);
}

async function start() {
  const [{ sha256 }, { hmac }, { default: createRavelmoor }] = await Promise.all([
    import('./noble/sha2.js'), import('./noble/hmac.js'), import('./ravelmoor.js')]);
  const automation = new URLSearchParams(location.search).has('automation');
  // Made before the pictures and fonts are in, so the loader's own start (the user folder's
  // database, read back once the wasm is instantiated) runs meanwhile; main() and the first
  // frame wait for them as one more of the loader's run dependencies.
  const module = await createRavelmoor({
    canvas,
    pictures,
    hashes: { sha256, hmac },
    // The module compiled above, instantiated with the imports the loader hands over.
    instantiateWasm: (imports, ready) => {
      compiled
        .then(async (wasm) => {
          const instance = await WebAssembly.instantiate(wasm, imports);
          mark('instantiated');
          ready(instance, wasm);
        })
        .catch(failed);
      return {};
    },
    preRun: [(loader) => {
      loader.addRunDependency('page-assets');
      assets.then(() => loader.removeRunDependency('page-assets'), failed);
    }],
    arguments: automation ? ['--automation'] : [],
    print: (line) => console.log(line),
    printErr: (line) => console.error(line),
  });
  mark('main');
  const call = (fn, text) => {
    let ptr = 0;
    if (text !== undefined) {
      const size = module.lengthBytesUTF8(text) + 1;
      ptr = module._malloc(size);
      module.stringToUTF8(text, ptr, size);
    }
    const answer = text === undefined ? fn() : fn(ptr);
    const out = module.UTF8ToString(answer);
    module._free(answer);
    return JSON.parse(out);
  };
  window.ravelmoor = {
    automation: (line) => call(module._rm_automation, String(line)),
    frameStats: () => call(module._rm_frame_stats),
    flushFiles: () => module.flushFiles(),
    accountCheck: () => call(module._rm_account_check),
    probe: (request) => call(module._rm_probe, JSON.stringify(request)),
    audio: () => (module.audioState ? module.audioState() : { state: 'no audio', cues: [] }),
    readUserFile: (name) => {
      try {
        return module.FS.readFile('/user/' + name, { encoding: 'utf8' });
      } catch (error) {
        return null;
      }
    },
  };
  status.textContent = '';
  canvas.focus();
}

start().catch(failed);
