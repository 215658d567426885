namespace toolbox {}
