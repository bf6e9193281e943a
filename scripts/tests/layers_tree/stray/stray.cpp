// A source file outside every component.
int Stray() { return 0; }
