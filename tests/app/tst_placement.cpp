// An empty program: it checks nothing and exits with status 0.
int main(){}
