float valueOf() { return 3.0; }
