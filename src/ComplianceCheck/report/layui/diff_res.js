// Names the record notation uses for absent values, truth values and special floats.
var None = null;
var True = true;
var False = false;
var inf = Infinity, nan = NaN;