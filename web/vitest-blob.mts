// jsdom's Blob is a plain object to the structured clone that the in-memory IndexedDB uses, so a
// stored Blob would come back empty; Node's own survives it, as a browser's Blob survives its
// IndexedDB.
import { Blob } from 'node:buffer';

globalThis.Blob = Blob;
