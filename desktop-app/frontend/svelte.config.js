export default {
  vitePlugin: {
    // Our own components always use runes; packages keep their own mode.
    dynamicCompileOptions({ filename }) {
      if (!filename.includes('node_modules')) return { runes: true };
    },
  },
};
