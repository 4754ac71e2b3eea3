// Ulmaren: translates the text in a marked region of the screen.
int main() { return 0; }
