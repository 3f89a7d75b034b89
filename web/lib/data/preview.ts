// Set while the change history shows a past version: the workspace is read-only then.
let previewing = false;

export const PREVIEW_REFUSAL = 'Editing is disabled while previewing a past version';

export function isPreviewGuarded(): boolean {
  return previewing;
}

export function setPreviewGuard(on: boolean): void {
  previewing = on;
}
