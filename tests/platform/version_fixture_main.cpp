// A program that does nothing; the fixtures differ only in the version
// information they carry.
int main() {
    return 0;
}
