import { announce } from './announce.svelte';

export type ToastTone = 'info' | 'success' | 'error';

export interface Toast {
  readonly id: number;
  readonly text: string;
  readonly tone: ToastTone;
}

/** Errors stay longer: they are the toasts a user most needs to read to the end. */
export const TOAST_MS = 4500;
export const ERROR_TOAST_MS = 8000;

class ToastList {
  items = $state.raw<readonly Toast[]>([]);
  #nextId = 1;

  add(text: string, tone: ToastTone): number {
    const id = this.#nextId++;
    this.items = [...this.items, { id, text, tone }];
    return id;
  }

  remove(id: number): void {
    this.items = this.items.filter((item) => item.id !== id);
  }
}

export const toasts = new ToastList();

export function toast(text: string, tone: ToastTone = 'info'): void {
  const id = toasts.add(text, tone);
  announce(text, tone === 'error' ? 'assertive' : 'polite');
  setTimeout(() => toasts.remove(id), tone === 'error' ? ERROR_TOAST_MS : TOAST_MS);
}

export function dismissToast(id: number): void {
  toasts.remove(id);
}
