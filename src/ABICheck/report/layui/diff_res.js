// Report data. The run's records follow as "name = value" lines in the record notation, which
// writes absent values, truth values and special floats with the names defined here.
var None = null, True = true, False = false;
var inf = Infinity, nan = NaN;
