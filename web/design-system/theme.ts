// The theme registry: every theme id that the style sheets define tokens for.
export const themes = ['indigo'] as const;
export type ThemeId = (typeof themes)[number];

export const DEFAULT_THEME: ThemeId = 'indigo';
export const THEME_KEY = 'velmora-theme';

export function isThemeId(value: unknown): value is ThemeId {
  return (themes as readonly unknown[]).includes(value);
}

/**
 * The page's first script applies whatever theme id is stored; an id that no style sheet knows
 * would leave the page without colours, so it falls back to the default.
 */
export function ensureKnownTheme(root: HTMLElement): void {
  if (!isThemeId(root.dataset.theme)) root.dataset.theme = DEFAULT_THEME;
}
