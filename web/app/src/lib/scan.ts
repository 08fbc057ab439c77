// Reading a place's QR label with the camera. A label holds the place's address at the site that
// printed it (https://host/#/places/12); only the number is taken from it, so a label can never
// lead the app to another site, and a label printed under another host name still works here.

const PLACE = /^#\/places\/([1-9][0-9]{0,15})(?:[?/]|$)/;
const NUMBER = /^\s*(?:№|no\.?|#)?\s*([1-9][0-9]{0,15})\s*$/i;

// The place a scanned text names, or null when it is no label of a place.
export function placeIdFromLabel(text: string): number | null {
  const s = text.trim();
  let hash = s.startsWith('#') ? s : '';
  if (!hash) {
    try {
      hash = new URL(s).hash;
    } catch {
      return null;
    }
  }
  const m = PLACE.exec(hash);
  return m ? Number(m[1]) : null;
}

// A place number as typed from a label ("12", "No. 12", "№ 12"), or null.
export function placeIdFromTyped(text: string): number | null {
  const m = NUMBER.exec(text);
  return m ? Number(m[1]) : null;
}

export type CameraProblem = 'insecure' | 'unsupported' | 'denied' | 'missing' | 'busy' | 'failed';

// What went wrong when the camera was asked for, in the words of getUserMedia's errors.
// Browsers give the camera only to https pages (and localhost), whatever the error says.
export function cameraProblem(e: unknown, secure = globalThis.isSecureContext ?? true): CameraProblem {
  if (!secure) return 'insecure';
  const name = e instanceof Error || e instanceof DOMException ? e.name : '';
  if (name === 'NotSupportedError') return 'unsupported';
  if (name === 'NotAllowedError' || name === 'SecurityError') return 'denied';
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return 'missing';
  if (name === 'NotReadableError' || name === 'AbortError') return 'busy';
  return 'failed';
}

type Detect = (video: HTMLVideoElement) => Promise<string | null>;

type BarcodeDetectorLike = { detect(source: HTMLVideoElement): Promise<{ rawValue: string }[]> };
type BarcodeDetectorClass = {
  new (o: { formats: string[] }): BarcodeDetectorLike;
  getSupportedFormats(): Promise<string[]>;
};

// The browser's own detector where it reads QR codes; else the small decoder, loaded only now.
async function detector(): Promise<Detect> {
  const Native = (globalThis as { BarcodeDetector?: BarcodeDetectorClass }).BarcodeDetector;
  if (Native) {
    try {
      if ((await Native.getSupportedFormats()).includes('qr_code')) {
        const d = new Native({ formats: ['qr_code'] });
        return async (video) => (await d.detect(video))[0]?.rawValue ?? null;
      }
    } catch {
      // fall through to the decoder
    }
  }
  const { default: jsQR } = await import('jsqr');
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  return async (video) => {
    const w = video.videoWidth;
    const h = video.videoHeight;
    if (!ctx || !w || !h) return null;
    // A frame of at most 640 pixels across is enough for a label and keeps a phone cool.
    const scale = Math.min(1, 640 / Math.max(w, h));
    canvas.width = Math.round(w * scale);
    canvas.height = Math.round(h * scale);
    ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
    const img = ctx.getImageData(0, 0, canvas.width, canvas.height);
    return jsQR(img.data, img.width, img.height, { inversionAttempts: 'dontInvert' })?.data ?? null;
  };
}

export type Scanner = { stop(): void };

// Shows the back camera in `video` and calls `onText` with every code read, a few times a second,
// until stopped. Rejects with the getUserMedia error when there is no camera to be had.
export async function startScanner(video: HTMLVideoElement, onText: (text: string) => void): Promise<Scanner> {
  if (!navigator.mediaDevices?.getUserMedia) throw new DOMException('no camera API', 'NotSupportedError');
  const stream = await navigator.mediaDevices.getUserMedia({
    video: { facingMode: { ideal: 'environment' }, width: { ideal: 1280 }, height: { ideal: 720 } },
    audio: false,
  });
  let stopped = false;
  let timer = 0;
  const stop = () => {
    stopped = true;
    clearTimeout(timer);
    for (const track of stream.getTracks()) track.stop();
    video.srcObject = null;
  };
  try {
    video.srcObject = stream;
    video.muted = true;
    video.setAttribute('playsinline', '');
    await video.play();
    const detect = await detector();
    const tick = async () => {
      if (stopped) return;
      try {
        const text = await detect(video);
        if (text && !stopped) onText(text);
      } catch {
        // a frame that could not be read: try the next one
      }
      if (!stopped) timer = window.setTimeout(tick, 200);
    };
    void tick();
  } catch (e) {
    stop();
    throw e;
  }
  return { stop };
}
