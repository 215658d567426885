namespace imagebatch {}
