// Where this device keeps LibreOffice, pandoc and the PDF engine. The paths stay on the device and
// travel with every conversion and status request; an unset path leaves the search to the program.
import { isDesktopShell } from '../desktop/desktopShell';
import { invoke } from '../desktop/native';
import { readSetting, removeSetting, writeSetting } from './storage';

/** The paths as the settings page edits them; each is empty when unset. */
export interface ConverterPaths {
  soffice: string;
  pandoc: string;
  pdfEngine: string;
}

/** The program that a conversion would run for each tool, or null when none was found. */
export interface ConverterStatus {
  soffice: string | null;
  pandoc: string | null;
  pdf_engine: string | null;
}

/** The tool paths as the program's commands take them; null means that no path is set. */
// A type alias rather than an interface, so that it passes as a command's argument record.
export type ConverterPathArgs = {
  sofficePath: string | null;
  pandocPath: string | null;
  pdfEnginePath: string | null;
};

const KEYS: Record<keyof ConverterPaths, string> = {
  soffice: 'velmora.convert.soffice',
  pandoc: 'velmora.convert.pandoc',
  pdfEngine: 'velmora.convert.pdfEngine',
};

const NOTHING_FOUND: ConverterStatus = { soffice: null, pandoc: null, pdf_engine: null };

export function readConverterPaths(): ConverterPaths {
  return {
    soffice: readSetting(KEYS.soffice) ?? '',
    pandoc: readSetting(KEYS.pandoc) ?? '',
    pdfEngine: readSetting(KEYS.pdfEngine) ?? '',
  };
}

/** Stores the trimmed paths; an empty one removes its key, so that the search decides again. */
export function saveConverterPaths(paths: ConverterPaths): void {
  for (const field of ['soffice', 'pandoc', 'pdfEngine'] as const) {
    const path = paths[field].trim();
    if (path === '') removeSetting(KEYS[field]);
    else writeSetting(KEYS[field], path);
  }
}

export function converterPathArgs(): ConverterPathArgs {
  const paths = readConverterPaths();
  return {
    sofficePath: paths.soffice || null,
    pandocPath: paths.pandoc || null,
    pdfEnginePath: paths.pdfEngine || null,
  };
}

/**
 * Asks the program which tools it would use with the stored paths. Never rejects: a browser,
 * or a call that fails, reads as nothing found, since the page has no better answer to show.
 */
export async function converterStatus(): Promise<ConverterStatus> {
  if (!isDesktopShell()) return { ...NOTHING_FOUND };
  try {
    return await invoke<ConverterStatus>('converter_status', converterPathArgs());
  } catch {
    return { ...NOTHING_FOUND };
  }
}
