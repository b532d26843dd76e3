// An empty program that exits with status 0 and tests nothing.
int main(){}
