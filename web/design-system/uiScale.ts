import { readSetting } from '../lib/settings/storage';

// The interface sizes: every length of the design system is multiplied by the chosen factor.
export const uiScales = { compact: 0.85, normal: 1, large: 1.12, xlarge: 1.25 } as const;
export type UiScaleId = keyof typeof uiScales;

export const DEFAULT_UI_SCALE: UiScaleId = 'normal';
export const UI_SCALE_KEY = 'velmora-ui-scale';

export function isUiScaleId(value: unknown): value is UiScaleId {
  return typeof value === 'string' && Object.hasOwn(uiScales, value);
}

export function storedUiScale(): UiScaleId {
  const stored = readSetting(UI_SCALE_KEY);
  return isUiScaleId(stored) ? stored : DEFAULT_UI_SCALE;
}

export function applyUiScale(root: HTMLElement, scale: UiScaleId): void {
  root.style.setProperty('--ui-scale', String(uiScales[scale]));
}
