// Photo upload, one photo per request so that each body stays under the server's limit and each
// photo has its own progress bar. XMLHttpRequest, since fetch reports no upload progress.
import { ApiError, authHeaders, errorFor } from './api/http';
import { routes } from './api/routes';
import { shrinkPhoto } from './shrink';
import { connection } from './connection.svelte';

export type Owner = { place_id: number } | { thing_id: number };

export type UploadItem = {
  key: number;
  name: string;
  phase: 'shrinking' | 'uploading' | 'done' | 'failed';
  progress: number; // 0 to 1 of the bytes sent
  error: unknown;
};

let nextKey = 1;
function newItem(file: File): UploadItem {
  return { key: nextKey++, name: file.name || 'photo', phase: 'shrinking', progress: 0, error: null };
}

export function sendPhoto(owner: Owner, blob: Blob, name: string, onProgress: (f: number) => void): Promise<void> {
  if (!connection.online) return Promise.reject(new ApiError('read-only', 0));
  const form = new FormData();
  for (const [k, v] of Object.entries(owner)) form.append(k, String(v));
  form.append('files', blob, name);
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open(routes.addImages.method, routes.addImages.path);
    for (const [k, v] of Object.entries(authHeaders())) xhr.setRequestHeader(k, v);
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onProgress(e.loaded / e.total);
    };
    xhr.onload = () => {
      if (xhr.status === 200) {
        onProgress(1);
        resolve();
        return;
      }
      let data: unknown = null;
      try {
        data = JSON.parse(xhr.responseText);
      } catch {
        data = null;
      }
      reject(errorFor(xhr.status, data));
    };
    xhr.onerror = () => reject(new ApiError('offline', 0, 'upload failed'));
    xhr.send(form);
  });
}

// Shrinks and sends one photo, reporting every change of the item through `update`.
async function uploadPhoto(
  owner: Owner,
  file: File,
  item: UploadItem,
  update: (i: UploadItem) => void,
): Promise<boolean> {
  try {
    const { blob, name } = await shrinkPhoto(file);
    update({ ...item, phase: 'uploading' });
    await sendPhoto(owner, blob, name, (p) => update({ ...item, phase: 'uploading', progress: p }));
    update({ ...item, phase: 'done', progress: 1 });
    return true;
  } catch (error) {
    update({ ...item, phase: 'failed', error });
    return false;
  }
}

// Sends the photos one after the other: a phone shrinks one large photo at a time without running
// out of memory. `show` gets the list of items at every change. Resolves to the files that failed.
export async function uploadAll(owner: Owner, files: File[], show: (items: UploadItem[]) => void): Promise<File[]> {
  let items = files.map(newItem);
  show(items);
  const failed: File[] = [];
  for (let i = 0; i < files.length; i++) {
    const ok = await uploadPhoto(owner, files[i], items[i], (changed) => {
      items = items.map((u) => (u.key === changed.key ? changed : u));
      show(items);
    });
    if (!ok) failed.push(files[i]);
  }
  return failed;
}
