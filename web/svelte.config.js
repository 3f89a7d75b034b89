// Svelte 5 compiles TypeScript in components by itself; the tools only need to find this file.
export default {};
