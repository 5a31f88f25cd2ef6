// tally-desk.exe: the program's entry.
int wmain() { return 0; }
