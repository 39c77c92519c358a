// Records of the run follow, written in the record notation, which spells absent values and
// truth values the way these three names do.
var None = null;
var True = true;
var False = false;
